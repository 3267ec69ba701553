// A reader of one HTTP/1.1 answer, fed the bytes of a connection as they
// arrive: the client's own, for an answer curl refuses whole because of one
// odd line in its head (a line without a colon, a NUL in a value). A browser
// drops such a line and keeps the answer; so does this reader.
//
// The rest is strict: the status line, the body's framing (content-length,
// chunked, or up to the connection's end), the size limits of a head, and
// a head or body that breaks off anywhere is an error, never a complete
// answer. Bytes after the answer's end are ignored: the connection is never
// used again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/http_client.h"

namespace vantel::net {

// As curl's own: one header line, and all of a head.
inline constexpr std::size_t kMaxHeaderLineBytes = 100 * 1024;
inline constexpr std::size_t kMaxHeadBytes = 300 * 1024;

class Http1AnswerReader {
 public:
  // An answer to HEAD has no body whatever its head says.
  explicit Http1AnswerReader(bool answer_to_head);

  // Reads the next bytes of the connection. Decoded body bytes are added to
  // the body kept for take_body(); an error is final.
  std::optional<std::string> feed(std::string_view bytes);
  // The connection ended: an error unless the answer was complete (or ran
  // to the connection's end by its framing).
  std::optional<std::string> feed_end();

  // The final head, once, when its blank line has been read (informational
  // answers are skipped).
  std::optional<HttpHead> take_head();
  // The body bytes decoded so far and not yet taken.
  std::string take_body();
  bool complete() const { return state_ == State::done; }
  // Header lines dropped as odd so far.
  int dropped_lines() const { return dropped_; }

 private:
  enum class State {
    status_line,
    headers,
    length_body,
    chunk_size,
    chunk_data,
    chunk_end,
    trailers,
    close_body,
    done,
    failed
  };

  std::optional<std::string> fail(std::string message);
  std::optional<std::string> on_line(std::string_view line);
  std::optional<std::string> on_header_line(std::string_view line);
  std::optional<std::string> on_head_end();
  std::optional<std::string> on_chunk_size(std::string_view line);

  bool answer_to_head_;
  State state_ = State::status_line;
  std::string line_;
  std::size_t head_bytes_ = 0;
  int status_ = 0;
  HeaderList headers_;
  bool last_line_was_header_ = false;
  std::optional<HttpHead> head_;
  std::string body_;
  std::uint64_t left_ = 0;  // of the content-length body or the current chunk
  int dropped_ = 0;
};

// The request bytes of `request` on a connection of its own to the URL's
// host: origin-form target, Host, the client's user agent and accept unless
// the request sets them, its headers, and "Connection: close". Fails for an
// address it cannot read.
std::optional<std::string> http1_request_bytes(const HttpRequest& request, std::string_view user_agent);

}  // namespace vantel::net
