// Many files of one granted folder read in one operation, each exactly as
// the single read would read it (same checks, same failure texts), with the
// failures kept per file so that one bad file never fails the others.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/entry_meta.h"
#include "files/folder_error.h"
#include "files/line_search.h"
#include "files/text_filter.h"

namespace vantel::files {

struct ReadRequest {
  std::string path;
  // When the opened file still has this stamp (entry_stamp), its bytes are
  // not sent again: the page already holds them.
  std::optional<std::string> if_stamp;
};

enum class LineMode {
  literal,     // `must_contain` is the one text searched for: the lines are the answer
  candidates,  // the lines holding one of the texts, for the page's own final match
};

struct LineSearch {
  LineMode mode = LineMode::literal;
  std::uint32_t max_lines = 0;   // literal: most lines of one file; 0: every line
  std::uint32_t line_units = 0;  // literal: each line cut after this many UTF-16 units; 0: whole
};

struct ReadOptions {
  // Most bytes read of each file (its head); none: the whole file.
  std::optional<std::uint64_t> max_bytes;
  // When set, the first this many bytes are read first, and a file whose
  // head is plainly not text (a zero byte in it, or bytes that are not
  // UTF-8) is answered with that head alone. The page gives the length of
  // its own binary test, so the two cannot disagree on where it ends.
  std::uint32_t binary_probe = 0;
  // Bytes one batch may carry; a file that would go past it (other than the
  // first) is not read and is answered as deferred, to be asked again.
  std::uint64_t batch_bytes = 0;  // 0: the size limit of one file
  // When set, a file read whole that the filter rules out is answered
  // without its bytes (`lacks`): a search needs only the files that may hold
  // what it looks for, and the bytes of a text hold the UTF-8 of every text
  // it contains.
  std::optional<TextFilter> must_contain;
  // When set (with `must_contain`), a text file read whole is answered with
  // only its lines that the search shows (`lines`), or `lacks` when it has
  // none or is not text (a zero byte among its first `binary_probe` bytes,
  // or bytes that are not UTF-8): a search then carries lines, not files.
  std::optional<LineSearch> lines;
};

enum class ReadState { read, same, lacks, lines, deferred, failed };

struct ReadAnswer {
  ReadState state = ReadState::failed;
  FolderEntry meta;                                // read, same: of the opened file
  std::uint32_t mtime_ns = 0;                      // read, same
  std::string stamp;                               // read, same
  std::size_t offset = 0;                          // read: where its bytes start in ReadBatch::bytes
  std::size_t length = 0;                          // read: how many bytes were read
  bool partial = false;                            // read: fewer bytes than the whole file (never lacks)
  std::vector<LineSpan> lines;                     // lines: each line's number and where its bytes are
  FolderError error{ErrorKind::not_readable, ""};  // failed
};

struct ReadBatch {
  std::vector<ReadAnswer> answers;  // one per request, in request order
  std::vector<std::uint8_t> bytes;  // every read file's bytes, in request order
};

ReadBatch read_many(std::string_view root, const std::vector<ReadRequest>& requests, const ReadOptions& options);

// Whether `head` shows that the bytes it starts are not text: a zero byte
// among the first `zero_probe`, or a sequence that is not UTF-8 (an
// incomplete sequence at the very end does not count: the rest may complete
// it).
bool head_is_binary(const std::uint8_t* head, std::size_t size, std::size_t zero_probe);

}  // namespace vantel::files
