#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>

#include "files/fd.h"
#include "files/file_ops.h"
#include "files/folder_texts.h"
#include "files/io_failure.h"
#include "files/limits.h"
#include "files/resolve_path.h"

namespace vantel::files {
namespace {

FolderError not_regular(std::string_view rel) {
  return {ErrorKind::not_allowed, quoted(rel) + " nie jest zwykłym plikiem"};
}
FolderError over_limit(std::string_view rel) {
  return {ErrorKind::quota_exceeded, quoted(rel) + " ma ponad 100 MB"};
}

// A buffer of many megabytes is touched page by page as it is filled; with
// 4 KiB pages those faults cost more than the read itself (several times
// over inside a virtual machine), so large buffers ask for huge pages.
void prefer_huge_pages(std::vector<std::uint8_t>& buf) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (buf.capacity() < 4 * kHuge) return;
  auto begin = reinterpret_cast<std::uintptr_t>(buf.data());
  auto end = begin + buf.capacity();
  std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  std::uintptr_t last = end & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

FolderResult<std::vector<std::uint8_t>> read_file(std::string_view root, std::string_view rel) {
  auto path = resolve_path(root, rel);
  if (!path) return Err{path.error()};
  struct stat st;
  if (int err = query_entry(*path, st)) return Err{io_failure(err, subject_of(rel))};
  if (S_ISDIR(st.st_mode)) return Err{is_folder_not_file(rel)};
  // Links, and also pipes, sockets and devices: opening a pipe would hang
  // the worker, and a device has no whole content to read.
  if (!S_ISREG(st.st_mode)) return Err{not_regular(rel)};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return Err{over_limit(rel)};

  UniqueFd fd(::openat(path->parent, path->leaf().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return Err{errno == ELOOP ? link_refusal(rel) : io_failure(errno, subject_of(rel))};
  // What was opened is what counts: the entry may have changed since the query.
  if (::fstat(fd.get(), &st) != 0) return Err{io_failure(errno, subject_of(rel))};
  if (S_ISDIR(st.st_mode)) return Err{is_folder_not_file(rel)};
  if (!S_ISREG(st.st_mode)) return Err{not_regular(rel)};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return Err{over_limit(rel)};

  // Read to the end even if the file changed size after fstat, but never
  // past the limit. Growth is rare, so it goes through a small probe buffer
  // rather than reallocating the large one.
  std::vector<std::uint8_t> data;
  data.reserve(static_cast<std::size_t>(st.st_size));
  prefer_huge_pages(data);
  data.resize(static_cast<std::size_t>(st.st_size));
  std::size_t used = 0;
  while (used < data.size()) {
    ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{io_failure(errno, subject_of(rel))};
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used < data.size()) {
    data.resize(used);
    return data;
  }
  std::uint8_t probe[16384];
  while (true) {
    ssize_t n = ::read(fd.get(), probe, sizeof probe);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{io_failure(errno, subject_of(rel))};
    }
    if (n == 0) break;
    if (data.size() + static_cast<std::size_t>(n) > kMaxFileBytes) return Err{over_limit(rel)};
    data.insert(data.end(), probe, probe + n);
  }
  return data;
}

}  // namespace vantel::files
