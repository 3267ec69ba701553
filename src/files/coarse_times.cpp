#include "files/coarse_times.h"

#include <sys/sysmacros.h>
#include <time.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>

namespace vantel::files {
namespace {

struct MountTable {
  std::mutex lock;
  std::unordered_map<dev_t, bool> coarse;  // by device
  time_t read_at = 0;
};

MountTable& table() {
  static MountTable t;
  return t;
}

// /proc/self/mountinfo: "id parent major:minor root mount options … - type source …".
void read_mounts(std::unordered_map<dev_t, bool>& out) {
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    unsigned major_no = 0, minor_no = 0;
    if (std::sscanf(line.c_str(), "%*u %*u %u:%u", &major_no, &minor_no) != 2) continue;
    auto dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::string type = line.substr(dash + 3, line.find(' ', dash + 3) - (dash + 3));
    out[makedev(major_no, minor_no)] = is_coarse_type(type.c_str());
  }
}

}  // namespace

bool is_coarse_type(const char* type) {
  static const char* const kCoarse[] = {
      "vfat", "msdos", "exfat", "fat",   "ntfs", "ntfs3", "hfs",  "hfsplus",   "iso9660", "udf",      "nfs",
      "nfs4", "cifs",  "smb3",  "smbfs", "9p",   "afs",   "ceph", "glusterfs", "vboxsf",  "virtiofs", "davfs",
  };
  // Every FUSE file system ("fuse", "fuse.sshfs", "fuseblk" for ntfs-3g and exFAT drivers).
  if (std::strncmp(type, "fuse", 4) == 0) return true;
  for (const char* c : kCoarse)
    if (std::strcmp(type, c) == 0) return true;
  return false;
}

bool has_coarse_times(dev_t dev) {
  auto& t = table();
  std::lock_guard<std::mutex> hold(t.lock);
  auto it = t.coarse.find(dev);
  if (it != t.coarse.end()) return it->second;
  // A device not seen yet: a mount made since the last look. The table is
  // read again at most once a second; a device it does not list (a btrfs
  // subvolume) is a local file system.
  time_t now = ::time(nullptr);
  if (now == t.read_at) return false;
  t.read_at = now;
  read_mounts(t.coarse);
  it = t.coarse.find(dev);
  return it != t.coarse.end() && it->second;
}

}  // namespace vantel::files
