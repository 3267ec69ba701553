// The reader of a raw HTTP/1.1 answer on arbitrary bytes: never crashes or
// throws; the result does not depend on how the bytes were split into
// reads; every header it hands on is a valid name with a valid value; the
// body is never longer than the bytes read; an error is final.
//
// Input: the first byte chooses HEAD (bit 0) and the read size (the rest);
// then the connection's bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "check.h"
#include "net/http1_answer.h"
#include "net/http_message.h"

namespace {

struct Outcome {
  bool failed = false;
  bool complete = false;
  std::optional<vantel::net::HttpHead> head;
  std::string body;
};

Outcome read_all(std::string_view bytes, bool head_request, std::size_t read_size, bool then_end) {
  vantel::net::Http1AnswerReader reader(head_request);
  Outcome out;
  while (!bytes.empty() && !out.failed) {
    std::size_t n = std::min(read_size, bytes.size());
    out.failed = reader.feed(bytes.substr(0, n)).has_value();
    bytes.remove_prefix(n);
    if (auto h = reader.take_head()) {
      FUZZ_CHECK(!out.head);
      out.head = std::move(h);
    }
    out.body += reader.take_body();
  }
  if (out.failed) {
    FUZZ_CHECK(reader.feed("x").has_value());
    FUZZ_CHECK(reader.feed_end().has_value());
  } else if (then_end) {
    out.failed = reader.feed_end().has_value();
  }
  out.complete = reader.complete();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool head_request = data[0] & 1;
  std::size_t read_size = 1 + (data[0] >> 1);
  std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  for (bool then_end : {false, true}) {
    Outcome whole = read_all(bytes, head_request, bytes.size() + 1, then_end);
    Outcome pieces = read_all(bytes, head_request, read_size, then_end);
    FUZZ_CHECK(whole.failed == pieces.failed);
    FUZZ_CHECK(whole.complete == pieces.complete);
    FUZZ_CHECK(whole.head.has_value() == pieces.head.has_value());
    if (!whole.failed) FUZZ_CHECK(whole.body == pieces.body);
    FUZZ_CHECK(whole.body.size() <= bytes.size());
    if (whole.complete) FUZZ_CHECK(whole.head.has_value());
    if (whole.head) {
      FUZZ_CHECK(whole.head->status >= 200 && whole.head->status <= 599);
      FUZZ_CHECK(whole.head->headers == pieces.head->headers);
      for (const auto& [name, value] : whole.head->headers) {
        FUZZ_CHECK(vantel::net::is_header_name(name));
        FUZZ_CHECK(vantel::net::is_header_value(value));
      }
    }
  }
  return 0;
}
