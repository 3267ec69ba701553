#include "files/read_many.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string_view>
#include <thread>

#include "files/entry_stamp.h"
#include "files/limits.h"
#include "files/read_parts.h"
#include "files/utf8.h"

namespace vantel::files {
namespace {

// The line search's matcher, built once for a batch.
struct LineFinder {
  LineSearch search;
  std::optional<LiteralLines> literal;
  const TextMatcher* filter = nullptr;
  const TextMatcher* candidates = nullptr;
};

bool text_is_binary(const std::uint8_t* text, std::size_t size, std::size_t zero_probe) {
  return std::memchr(text, 0, std::min(size, zero_probe)) != nullptr ||
         !is_utf8(std::string_view(reinterpret_cast<const char*>(text), size));
}

// The line answer for a file read whole into `text`: its lines go to `bytes`.
void answer_lines(ReadAnswer& a, const LineFinder& finder, const std::uint8_t* text, std::size_t size,
                  std::size_t zero_probe, std::vector<std::uint8_t>& bytes) {
  a.state = ReadState::lacks;
  // An empty file is never searched; it holds no line to show.
  if (size == 0) return;
  // Most files of a search hold nothing; they are ruled out by the plain
  // scan, without numbering their lines.
  if (!finder.filter->matches(text, size)) return;
  std::vector<LineSpan> found;
  if (finder.literal) {
    finder.literal->find(text, size, finder.search.max_lines ? finder.search.max_lines : SIZE_MAX, found);
  } else {
    finder.candidates->lines_with(text, size, SIZE_MAX, found);
  }
  if (found.empty() || text_is_binary(text, size, zero_probe)) return;
  a.state = ReadState::lines;
  a.offset = bytes.size();
  for (auto& line : found) {
    const std::size_t keep = finder.search.line_units
                                 ? utf16_prefix_bytes(text + line.start, line.length, finder.search.line_units)
                                 : line.length;
    const std::size_t at = bytes.size();
    bytes.insert(bytes.end(), text + line.start, text + line.start + keep);
    a.lines.push_back({line.number, at, keep});
  }
  a.length = bytes.size() - a.offset;
}

// A file searched for its lines: read into a buffer of the thread's own,
// kept from file to file, so only the lines are copied into the answer.
ReadAnswer search_one(OpenedFile& file, ReadAnswer a, const ReadRequest& req, const ReadOptions& options,
                      const LineFinder& finder, std::vector<std::uint8_t>& bytes) {
  thread_local std::vector<std::uint8_t> text;
  text.clear();
  const auto size = static_cast<std::uint64_t>(file.st.st_size);
  FolderStatus done = folder_ok();
  bool binary_head = false;
  if (options.binary_probe > 0) {
    done = read_into(file, req.path, text, options.binary_probe, false);
    binary_head =
        done && text.size() == options.binary_probe && head_is_binary(text.data(), text.size(), options.binary_probe);
  }
  if (done && !binary_head) done = read_into(file, req.path, text, kMaxFileBytes - text.size(), true);
  if (!done) {
    a.state = ReadState::failed;
    a.error = done.error();
    return a;
  }
  a.state = ReadState::lacks;
  // A file read in part, a binary head or one that shrank while it was
  // read, is not searched, as the page does not search it.
  if (binary_head || text.size() < size) return a;
  answer_lines(a, finder, text.data(), text.size(), options.binary_probe, bytes);
  // A file larger than most keeps its buffer only while it is used.
  if (text.capacity() > (8u << 20)) std::vector<std::uint8_t>().swap(text);
  return a;
}

ReadAnswer read_one(std::string_view root, const ReadRequest& req, const ReadOptions& options,
                    const TextMatcher* filter, const LineFinder* finder, std::vector<std::uint8_t>& bytes,
                    std::uint64_t batch_bytes) {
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
  if (finder) return search_one(*file, std::move(a), req, options, *finder, bytes);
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

// A line search answers little and reads much: its files are read and
// scanned on a few threads at once, each taking a run of them, and the
// runs' answers are joined in request order.
constexpr std::size_t kFilesPerThread = 32;
constexpr unsigned kSearchThreads = 4;

ReadBatch search_many(std::string_view root, const std::vector<ReadRequest>& requests, const ReadOptions& options,
                      const TextMatcher* filter, const LineFinder* finder, std::uint64_t limit) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads =
      std::clamp<std::size_t>(requests.size() / kFilesPerThread, 1, std::min(kSearchThreads, cores));
  const std::size_t per = (requests.size() + threads - 1) / threads;
  std::vector<ReadBatch> parts(threads);
  std::vector<std::exception_ptr> failures(threads);
  auto run = [&](std::size_t t) {
    try {
      const std::size_t to = std::min(requests.size(), (t + 1) * per);
      for (std::size_t i = t * per; i < to; ++i)
        parts[t].answers.push_back(read_one(root, requests[i], options, filter, finder, parts[t].bytes, limit));
    } catch (...) {
      failures[t] = std::current_exception();
    }
  };
  std::vector<std::thread> helpers;
  for (std::size_t t = 1; t < threads; ++t) helpers.emplace_back(run, t);
  run(0);
  for (auto& h : helpers) h.join();
  for (auto& e : failures)
    if (e) std::rethrow_exception(e);
  ReadBatch batch = std::move(parts[0]);
  batch.answers.reserve(requests.size());
  for (std::size_t t = 1; t < threads; ++t) {
    const std::size_t base = batch.bytes.size();
    batch.bytes.insert(batch.bytes.end(), parts[t].bytes.begin(), parts[t].bytes.end());
    for (auto& a : parts[t].answers) {
      a.offset += base;
      for (auto& l : a.lines) l.start += base;
      batch.answers.push_back(std::move(a));
    }
  }
  return batch;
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
  return !is_utf8(std::string_view(reinterpret_cast<const char*>(head), end));
}

ReadBatch read_many(std::string_view root, const std::vector<ReadRequest>& requests, const ReadOptions& options) {
  ReadBatch batch;
  batch.answers.reserve(requests.size());
  const std::uint64_t limit = options.batch_bytes ? options.batch_bytes : kMaxFileBytes;
  std::optional<TextMatcher> filter;
  if (options.must_contain) filter.emplace(*options.must_contain);
  std::optional<LineFinder> finder;
  if (options.lines && filter) {
    finder.emplace();
    finder->search = *options.lines;
    finder->filter = &*filter;
    if (options.lines->mode == LineMode::literal && options.must_contain->any_of.size() == 1)
      finder->literal.emplace(options.must_contain->any_of[0], options.must_contain->ignore_case);
    else
      finder->candidates = &*filter;
  }
  const TextMatcher* f = filter ? &*filter : nullptr;
  if (finder) return search_many(root, requests, options, f, &*finder, limit);
  for (const auto& req : requests)
    batch.answers.push_back(read_one(root, req, options, f, nullptr, batch.bytes, limit));
  return batch;
}

}  // namespace vantel::files
