/*
 * Turns the bytes of one HTTP/1.x answer into a head and a decoded body, and builds the request
 * that such an answer replies to. feed() runs a state machine: the body states consume bytes
 * directly, while the other reading states collect a line in line_ and pass it to on_line(), which
 * leads to the next state. The end of the head decides the framing, and left_ then counts down
 * either the whole body or the current chunk. The caller may take the head and decoded bytes
 * between feeds, and must report the connection's end through feed_end(), since some bodies end
 * only there.
 */
#include "net/http1_answer.h"

#include <curl/curl.h>

#include <memory>

#include "net/http_message.h"

namespace vantel::net {
namespace {

constexpr const char* kCut = "odpowiedź serwera urwała się";
constexpr const char* kMalformed = "niepoprawna odpowiedź serwera";
// A chunk size of more hex digits cannot be real and would overflow.
constexpr std::size_t kMaxChunkSizeDigits = 15;

bool is_digits(std::string_view s) {
  // An empty item must fail here, because std::stoull throws on empty text.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The one length all content-length values agree on (a list "5, 5" or
// repeated lines of the same number are one length); none when they differ
// or one is not a number.
std::optional<std::uint64_t> content_length(const HeaderList& headers, bool& present) {
  std::optional<std::uint64_t> length;
  present = false;
  for (const auto& [name, value] : headers) {
    if (ascii_lower(name) != "content-length") continue;
    // Set before the value is parsed, so that on_head_end() can tell a bad length, which is an
    // error, from an absent one, which means reading to the connection's end.
    present = true;
    std::string_view rest = value;
    while (true) {
      auto comma = rest.find(',');
      std::string_view item = trim_ows(rest.substr(0, comma));
      // Eighteen digits always fit in 64 bits, so stoull cannot throw. "5," fails too: after the
      // comma an empty item remains.
      if (!is_digits(item) || item.size() > 18) return std::nullopt;
      std::uint64_t n = std::stoull(std::string(item));
      if (length && *length != n) return std::nullopt;
      length = n;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return length;
}

// Whether the last transfer coding is chunked; `present` tells whether any
// transfer-encoding was given at all.
bool chunked_last(const HeaderList& headers, bool& present) {
  // Later lines overwrite earlier ones, so repeated headers act as one list in order: "gzip,
  // chunked" gives true, while "chunked" followed by a line "gzip" gives false.
  std::string last;
  present = false;
  for (const auto& [name, value] : headers) {
    if (ascii_lower(name) != "transfer-encoding") continue;
    present = true;
    std::string_view v = value;
    auto comma = v.rfind(',');
    std::string_view item = trim_ows(comma == std::string_view::npos ? v : v.substr(comma + 1));
    if (!item.empty()) last = ascii_lower(item);
  }
  return last == "chunked";
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Http1AnswerReader::Http1AnswerReader(bool answer_to_head) : answer_to_head_(answer_to_head) {}

std::optional<std::string> Http1AnswerReader::fail(std::string message) {
  // The failed state is never left. The specific message is returned only this once; later calls
  // that notice the state answer with kMalformed.
  state_ = State::failed;
  return message;
}

std::optional<std::string> Http1AnswerReader::feed(std::string_view bytes) {
  while (!bytes.empty()) {
    switch (state_) {
      case State::done: return std::nullopt;
      case State::failed: return std::string(kMalformed);
      case State::length_body: {
        // The minimum is taken in 64 bits before narrowing. With left_ at 10 and 4 bytes arriving,
        // 4 are appended and left_ becomes 6. Both counted states are entered only with left_
        // above zero, so each pass makes progress.
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
        body_.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        left_ -= n;
        if (left_ == 0) state_ = State::done;
        continue;
      }
      case State::chunk_data: {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
        body_.append(bytes.substr(0, n));
        bytes.remove_prefix(n);
        left_ -= n;
        // The line break after the data is not part of the chunk's size, so chunk_end must consume
        // it before the next size line.
        if (left_ == 0) state_ = State::chunk_end;
        continue;
      }
      case State::close_body: body_.append(bytes); return std::nullopt;
      default: break;
    }
    // A line-based state: collect up to the line's end.
    auto nl = bytes.find('\n');
    std::string_view part = bytes.substr(0, nl == std::string_view::npos ? bytes.size() : nl);
    // Chunk size lines are left out of the head's total; otherwise a long body of many small
    // chunks would use up that limit.
    bool in_head = state_ == State::status_line || state_ == State::headers || state_ == State::trailers;
    // Checked before appending, so a line that never ends cannot grow line_ past the limit.
    if (line_.size() + part.size() > kMaxHeaderLineBytes) return fail("za długi wiersz nagłówka odpowiedzi");
    if (in_head && head_bytes_ + part.size() + 1 > kMaxHeadBytes) return fail("za duży nagłówek odpowiedzi");
    line_.append(part);
    if (in_head) head_bytes_ += part.size() + (nl == std::string_view::npos ? 0 : 1);
    // The unfinished line stays in line_ and the next feed() continues it, so a line may be split
    // anywhere between reads.
    if (nl == std::string_view::npos) return std::nullopt;
    bytes.remove_prefix(nl + 1);
    std::string line = std::move(line_);
    line_.clear();
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (auto e = on_line(line)) return e;
  }
  return std::nullopt;
}

std::optional<std::string> Http1AnswerReader::feed_end() {
  if (state_ == State::failed) return std::string(kMalformed);
  // For this framing the connection's end is the regular end of the body; complete() becomes true
  // only now.
  if (state_ == State::close_body) state_ = State::done;
  if (state_ == State::done) return std::nullopt;
  return fail(kCut);
}

std::optional<std::string> Http1AnswerReader::on_line(std::string_view line) {
  switch (state_) {
    case State::status_line: {
      if (line.substr(0, 7) != "HTTP/1.") return fail(kMalformed);
      status_ = parse_status_line(line);
      if (status_ < 100 || status_ > 599) return fail(kMalformed);
      // Clears whatever an earlier informational answer left, so its headers do not mix into the
      // final head.
      headers_.clear();
      last_line_was_header_ = false;
      state_ = State::headers;
      return std::nullopt;
    }
    case State::headers:
      // The blank line must be caught first, because on_header_line() reads line.front().
      if (line.empty()) return on_head_end();
      return on_header_line(line);
    case State::chunk_size: return on_chunk_size(line);
    case State::chunk_end:
      // Data longer than its declared chunk size shows up here as a line that is not empty.
      if (!line.empty()) return fail(kMalformed);
      state_ = State::chunk_size;
      return std::nullopt;
    case State::trailers:
      // Trailers are read past, as the client's other path does.
      if (line.empty()) state_ = State::done;
      return std::nullopt;
    default: return fail(kMalformed);
  }
}

std::optional<std::string> Http1AnswerReader::on_header_line(std::string_view line) {
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded line continues the header before it; one that
    // follows nothing it could continue is odd.
    std::string_view more = trim_ows(line);
    // The flag also guarantees that headers_.back() exists. After a dropped header its
    // continuation is dropped too, instead of being joined to an older header. "A: 1" followed by
    // " 2" becomes "1 2".
    if (!last_line_was_header_ || !is_header_value(more)) {
      ++dropped_;
      return std::nullopt;
    }
    headers_.back().second += ' ';
    headers_.back().second += more;
    return std::nullopt;
  }
  auto colon = line.find(':');
  std::string_view name = colon == std::string_view::npos ? std::string_view{} : line.substr(0, colon);
  std::string_view value = colon == std::string_view::npos ? std::string_view{} : trim_ows(line.substr(colon + 1));
  if (!is_header_name(name) || !is_header_value(value)) {
    ++dropped_;
    last_line_was_header_ = false;
    return std::nullopt;
  }
  headers_.emplace_back(std::string(name), std::string(value));
  last_line_was_header_ = true;
  return std::nullopt;
}

std::optional<std::string> Http1AnswerReader::on_head_end() {
  // Informational answers come before the real one; a switch of protocols
  // was never asked for.
  if (status_ == 101) return fail(kMalformed);
  if (status_ < 200) {
    // head_bytes_ is not reset here, so informational heads and the final one share a single size
    // limit.
    state_ = State::status_line;
    return std::nullopt;
  }
  bool has_coding = false, has_length = false;
  bool chunked = chunked_last(headers_, has_coding);
  auto length = content_length(headers_, has_length);
  // Moves the headers away, so both framing helpers above must have run already.
  head_ = HttpHead{status_, std::move(headers_)};
  headers_.clear();
  // The order sets precedence: answers without a body first, then transfer-encoding, then
  // content-length. A bad length therefore matters only when neither of the first two applies.
  if (answer_to_head_ || status_ == 204 || status_ == 304) {
    state_ = State::done;
  } else if (has_coding) {
    state_ = chunked ? State::chunk_size : State::close_body;
  } else if (has_length) {
    if (!length) return fail("niepoprawna długość odpowiedzi");
    left_ = *length;
    // A zero length must finish at once: length_body is left only when more bytes arrive, so
    // feed_end() would report a cut answer.
    state_ = left_ == 0 ? State::done : State::length_body;
  } else {
    state_ = State::close_body;
  }
  return std::nullopt;
}

std::optional<std::string> Http1AnswerReader::on_chunk_size(std::string_view line) {
  std::size_t i = 0;
  std::uint64_t size = 0;
  for (; i < line.size(); ++i) {
    int d = hex_digit(line[i]);
    if (d < 0) break;
    // Leading zeros count as digits too. For "1a;x" the loop computes 1 * 16 + 10 = 26 and stops
    // at the semicolon; the extension after it is accepted and ignored.
    if (i >= kMaxChunkSizeDigits) return fail("niepoprawna długość odpowiedzi");
    size = size * 16 + static_cast<std::uint64_t>(d);
  }
  if (i == 0) return fail(kMalformed);
  std::string_view rest = trim_ows(line.substr(i));
  if (!rest.empty() && rest.front() != ';') return fail(kMalformed);
  if (size == 0) {
    state_ = State::trailers;
    head_bytes_ = 0;  // trailers get a head's limit of their own
  } else {
    left_ = size;
    state_ = State::chunk_data;
  }
  return std::nullopt;
}

std::optional<HttpHead> Http1AnswerReader::take_head() {
  std::optional<HttpHead> out = std::move(head_);
  // Moving from an optional leaves it engaged, so without the reset a second call would return an
  // emptied head.
  head_.reset();
  return out;
}

std::string Http1AnswerReader::take_body() {
  std::string out = std::move(body_);
  body_.clear();
  return out;
}

std::optional<std::string> http1_request_bytes(const HttpRequest& request, std::string_view user_agent) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, request.url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    // curl allocates the text, so it is copied and then released with curl_free.
    std::string out(text);
    curl_free(text);
    return out;
  };
  auto host = part(CURLUPART_HOST);
  auto path = part(CURLUPART_PATH);
  if (!host || !path) return std::nullopt;
  std::string authority = *host;
  if (auto port = part(CURLUPART_PORT)) authority += ":" + *port;  // only an explicit, non-default one
  std::string target = *path;
  if (auto query = part(CURLUPART_QUERY)) target += "?" + *query;
  if (!is_token(request.method)) return std::nullopt;
  // A space or line break in the target would break up the request line, so the request is refused
  // rather than escaped.
  for (char c : target)
    if (static_cast<unsigned char>(c) <= ' ' || c == 127) return std::nullopt;

  bool own_host = false, own_agent = false, own_accept = false;
  std::string fields;
  for (const auto& [name, value] : request.headers) {
    if (!is_header_name(name) || !is_header_value(value)) return std::nullopt;
    // Names are compared in lower case but sent as given. No body is written here;
    // may_read_again() lets through only GET and HEAD without one.
    std::string lower = ascii_lower(name);
    // The connection is this request's alone and ends with its answer.
    if (lower == "connection" || lower == "keep-alive" || lower == "transfer-encoding") continue;
    own_host |= lower == "host";
    own_agent |= lower == "user-agent";
    own_accept |= lower == "accept";
    fields += name + ": " + value + "\r\n";
  }
  std::string out = request.method + " " + target + " HTTP/1.1\r\n";
  if (!own_host) out += "Host: " + authority + "\r\n";
  if (!own_agent && !user_agent.empty()) out += "User-Agent: " + std::string(user_agent) + "\r\n";
  if (!own_accept) out += "Accept: */*\r\n";
  out += fields;
  // Asks the server to close after answering, which is also what completes a body that has no
  // declared length.
  out += "Connection: close\r\n\r\n";
  return out;
}

}  // namespace vantel::net
