#include <fcntl.h>
#include <sys/mman.h>

#include <algorithm>
#include <cerrno>

#include "files/fd.h"
#include "files/file_ops.h"
#include "files/folder_texts.h"
#include "files/io_failure.h"
#include "files/limits.h"
#include "files/read_parts.h"
#include "files/resolve_path.h"

namespace vantel::files {
namespace {

FolderError over_limit(std::string_view rel) { return {ErrorKind::quota_exceeded, quoted(rel) + " ma ponad 100 MB"}; }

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

FolderResult<OpenedFile> open_for_reading(std::string_view root, std::string_view rel) {
  auto path = resolve_path(root, rel);
  if (!path) return Err{path.error()};
  struct stat st;
  if (int err = query_entry(*path, st)) return Err{io_failure(err, subject_of(rel))};
  if (S_ISDIR(st.st_mode)) return Err{is_folder_not_file(rel)};
  // Links, and also pipes, sockets and devices: opening a pipe would hang
  // the worker, and a device has no whole content to read.
  if (!S_ISREG(st.st_mode)) return Err{not_regular_file(rel)};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) return Err{over_limit(rel)};

  OpenedFile file;
  file.fd = UniqueFd(::openat(path->parent, path->leaf().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file.fd.valid()) return Err{errno == ELOOP ? link_refusal(rel) : io_failure(errno, subject_of(rel))};
  // What was opened is what counts: the entry may have changed since the query.
  if (::fstat(file.fd.get(), &file.st) != 0) return Err{io_failure(errno, subject_of(rel))};
  if (S_ISDIR(file.st.st_mode)) return Err{is_folder_not_file(rel)};
  if (!S_ISREG(file.st.st_mode)) return Err{not_regular_file(rel)};
  if (static_cast<std::uint64_t>(file.st.st_size) > kMaxFileBytes) return Err{over_limit(rel)};
  return file;
}

FolderStatus read_into(OpenedFile& file, std::string_view rel, std::vector<std::uint8_t>& out, std::uint64_t most,
                       bool over_is_error) {
  // Read to the end even if the file changed size after fstat, but never
  // past `most`. Growth is rare, so it goes through a small probe buffer
  // rather than reallocating the large one.
  const std::size_t start = out.size();
  const auto expected = static_cast<std::uint64_t>(file.st.st_size);
  const std::size_t want = static_cast<std::size_t>(expected < most ? expected : most);
  if (out.capacity() < start + want) {
    // Geometric growth: a batch appends many files to one buffer.
    out.reserve(start == 0 ? want : std::max(start + want, 2 * out.capacity()));
    prefer_huge_pages(out);
  }
  out.resize(start + want);
  std::size_t used = start;
  while (used < out.size()) {
    ssize_t n = ::read(file.fd.get(), out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.resize(start);
      return Err{io_failure(errno, subject_of(rel))};
    }
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  if (used < out.size()) {
    out.resize(used);
    return folder_ok();
  }
  std::uint8_t probe[16384];
  while (out.size() - start < most) {
    std::size_t room = static_cast<std::size_t>(most - (out.size() - start));
    ssize_t n = ::read(file.fd.get(), probe, room < sizeof probe ? room : sizeof probe);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.resize(start);
      return Err{io_failure(errno, subject_of(rel))};
    }
    if (n == 0) return folder_ok();
    out.insert(out.end(), probe, probe + n);
  }
  if (!over_is_error) return folder_ok();
  // Exactly `most` bytes so far: one byte more is over the limit.
  std::uint8_t extra;
  while (true) {
    ssize_t n = ::read(file.fd.get(), &extra, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.resize(start);
      return Err{io_failure(errno, subject_of(rel))};
    }
    if (n == 0) return folder_ok();
    out.resize(start);
    return Err{over_limit(rel)};
  }
}

FolderResult<std::vector<std::uint8_t>> read_file(std::string_view root, std::string_view rel) {
  auto file = open_for_reading(root, rel);
  if (!file) return Err{file.error()};
  std::vector<std::uint8_t> data;
  auto done = read_into(*file, rel, data, kMaxFileBytes, true);
  if (!done) return Err{done.error()};
  return data;
}

}  // namespace vantel::files
