#include "files/walk_tree.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "files/entry_stamp.h"
#include "files/folder_entries.h"
#include "files/folder_texts.h"
#include "files/io_failure.h"
#include "files/resolve_path.h"

namespace vantel::files {
namespace {

std::string joined(const std::string& prefix, const std::string& name) {
  return prefix.empty() ? name : prefix + "/" + name;
}

struct Walker {
  const WalkLimits& limits;
  WalkVisitor* visitor;
  std::string base;  // the walked folder's own path, for the texts of failures
  dev_t device;      // the walked folder's file system
  WalkResult out;

  // Failures name the path as the page would send it, from the granted folder.
  std::string subject(const std::string& path) const { return joined(base, path); }

  bool passed_over(const std::string& name) const {
    if (limits.skip_hidden && name.starts_with('.')) return true;
    return std::find(limits.skip_names.begin(), limits.skip_names.end(), name) != limits.skip_names.end();
  }

  // Walks the open folder `fd` whose entries lie at `depth`; one descriptor
  // per level is held, so at most max_depth at once. False once the entry
  // cap is exceeded.
  bool walk(int fd, const std::string& prefix, std::uint32_t depth) {
    std::vector<LeftOut> left_out;
    auto listed = read_folder(fd, &left_out);
    if (!listed) {
      if (prefix.empty()) return fail_whole(listed.error());
      out.skipped.push_back({prefix, render(io_failure(listed.error(), subject(prefix))), true});
      return true;
    }
    for (auto& l : left_out) out.skipped.push_back({joined(prefix, l.name), std::move(l.reason)});
    for (auto& item : *listed) {
      if (++out.met > limits.max_entries) {
        out.complete = false;
        return false;
      }
      std::string path = joined(prefix, item.entry.name);
      // Pipes, sockets and devices have no content to read (opening a pipe
      // would wait for a writer): reported, never listed as files.
      if (!item.entry.directory && !S_ISREG(item.st.st_mode)) {
        std::string reason = render(not_regular_file(subject(path)));
        out.skipped.push_back({std::move(path), std::move(reason), true});
        continue;
      }
      if (visitor)
        visitor->entry(path, item.entry, item.st);
      else
        out.entries.push_back({path, item.entry, mtime_sub_ms_ns(item.st), entry_stamp(item.st)});
      if (!item.entry.directory) continue;
      if (passed_over(item.entry.name)) {
        out.skipped.push_back({std::move(path), std::string(kSkippedByName)});
        continue;
      }
      if (depth + 1 >= limits.max_depth) {
        out.skipped.push_back({std::move(path), std::string(kSkippedTooDeep)});
        continue;
      }
      // A mount inside the folder (a USB drive, a network share, a
      // user-space file system) is not entered: one that stops answering
      // would hold this walk, and the worker running it, with nothing able
      // to free them.
      if (item.st.st_dev != device) {
        out.skipped.push_back({std::move(path), std::string(kSkippedOtherFileSystem)});
        continue;
      }
      // Never through a link: a folder swapped for one since the listing
      // fails to open here and is reported like any unreadable folder.
      UniqueFd child(::openat(fd, item.entry.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child.valid()) {
        int err = errno;
        out.skipped.push_back(
            {path, render(err == ELOOP ? link_refusal(subject(path)) : io_failure(err, subject(path))), true});
        continue;
      }
      if (!walk(child.get(), path, depth + 1)) return false;
    }
    return true;
  }

  // The walked folder itself could not be enumerated.
  bool fail_whole(int err) {
    whole_error = err;
    return false;
  }
  int whole_error = 0;
};

}  // namespace

FolderResult<WalkResult> walk_tree(std::string_view root, std::string_view rel, const WalkLimits& limits,
                                   WalkVisitor* visitor) {
  auto fd = open_listing(root, rel);
  if (!fd) return Err{fd.error()};
  struct stat own {};
  if (::fstat(fd->get(), &own) != 0) return Err{io_failure(errno, subject_of(rel))};
  Walker w{limits, visitor, std::string(rel), own.st_dev, {}};
  w.walk(fd->get(), "", 0);
  if (w.whole_error != 0) return Err{io_failure(w.whole_error, subject_of(rel))};
  return std::move(w.out);
}

}  // namespace vantel::files
