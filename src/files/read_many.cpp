#include "files/read_many.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "files/entry_stamp.h"
#include "files/limits.h"
#include "files/read_parts.h"
#include "files/utf8.h"

namespace vantel::files {
namespace {

ReadAnswer read_one(std::string_view root, const ReadRequest& req, const ReadOptions& options,
                    const TextMatcher* filter, std::vector<std::uint8_t>& bytes, std::uint64_t batch_bytes) {
  ReadAnswer a;
  auto file = open_for_reading(root, req.path);
  if (!file) {
    a.error = file.error();
    return a;
  }
  const struct stat& st = file->st;
  a.meta = *entry_meta(req.path, st);
  a.mtime_ns = mtime_sub_ms_ns(st);
  a.stamp = entry_stamp(st);
  if (req.if_stamp && *req.if_stamp == a.stamp) {
    a.state = ReadState::same;
    return a;
  }
  // A cap at or above the file limit is no cap: the limit holds, with its
  // error, for a file that grows past it while it is read.
  const bool to_limit = !options.max_bytes || *options.max_bytes >= kMaxFileBytes;
  const std::uint64_t whole = to_limit ? kMaxFileBytes : *options.max_bytes;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (!bytes.empty() && bytes.size() + std::min(size, whole) > batch_bytes) {
    a.state = ReadState::deferred;
    return a;
  }
  a.offset = bytes.size();
  FolderStatus done = folder_ok();
  if (options.binary_probe > 0 && options.binary_probe < whole) {
    done = read_into(*file, req.path, bytes, options.binary_probe, false);
    if (done && bytes.size() - a.offset == options.binary_probe &&
        !head_is_binary(bytes.data() + a.offset, options.binary_probe, options.binary_probe)) {
      done = read_into(*file, req.path, bytes, whole - options.binary_probe, to_limit);
    }
  } else {
    done = read_into(*file, req.path, bytes, whole, to_limit);
  }
  if (!done) {
    bytes.resize(a.offset);
    a.error = done.error();
    return a;
  }
  a.state = ReadState::read;
  a.length = bytes.size() - a.offset;
  a.partial = a.length < size;
  if (filter && !a.partial && !filter->matches(bytes.data() + a.offset, a.length)) {
    bytes.resize(a.offset);
    a.state = ReadState::lacks;
    a.length = 0;
  }
  return a;
}

}  // namespace

bool head_is_binary(const std::uint8_t* head, std::size_t size, std::size_t zero_probe) {
  if (std::memchr(head, 0, std::min(size, zero_probe))) return true;
  std::size_t end = size;
  // An incomplete sequence at the very end may be completed by what follows.
  for (std::size_t back = 1; back <= 3 && back <= size; ++back) {
    unsigned char b = head[size - back];
    if ((b & 0xC0) == 0x80) continue;
    int len = utf8_sequence_length(b);
    if (len > static_cast<int>(back)) end = size - back;
    break;
  }
  return !decode_utf8(std::string_view(reinterpret_cast<const char*>(head), end));
}

ReadBatch read_many(std::string_view root, const std::vector<ReadRequest>& requests, const ReadOptions& options) {
  ReadBatch batch;
  batch.answers.reserve(requests.size());
  const std::uint64_t limit = options.batch_bytes ? options.batch_bytes : kMaxFileBytes;
  std::optional<TextMatcher> filter;
  if (options.must_contain) filter.emplace(*options.must_contain);
  for (const auto& req : requests)
    batch.answers.push_back(read_one(root, req, options, filter ? &*filter : nullptr, batch.bytes, limit));
  return batch;
}

}  // namespace vantel::files
