// The client's own reader of an HTTP/1.1 answer: framing, the odd lines it
// drops and the faults it must not take for a complete answer. Each input
// is read whole and then byte by byte; both must agree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http1_answer.h"

using vantel::net::Http1AnswerReader;

namespace {

// What one run of the reader left behind, flattened into plain values so that a table row can be
// compared with it.
struct Read {
  bool failed = false;
  bool complete = false;
  int status = 0;
  std::string headers;  // "name=value;" per header kept
  std::string body;
  int dropped = 0;
};

// Feeds the bytes in pieces of `step` and stops at the first fault. Head, body and counters are
// collected even after a fault, because the cases also check what was read before it: a length of
// 5 followed by "ab" gives status 200, body "ab" and no completion.
Read read(const std::string& bytes, bool head_request, std::size_t step) {
  Http1AnswerReader r(head_request);
  Read out;
  for (std::size_t at = 0; at < bytes.size() && !out.failed; at += step)
    out.failed = r.feed(std::string_view(bytes).substr(at, step)).has_value();
  // Tells the reader that the connection has ended. Only now is a body without a length known to
  // be whole, and one shorter than its length known to be cut. It is skipped after a fault so that
  // the fault stands.
  if (!out.failed) out.failed = r.feed_end().has_value();
  // Without an accepted head the status stays 0, which is what the rows with a cut or malformed
  // head expect.
  if (auto h = r.take_head()) {
    out.status = h->status;
    for (const auto& [k, v] : h->headers) out.headers += k + "=" + v + ";";
  }
  out.body = r.take_body();
  out.complete = r.complete();
  out.dropped = r.dropped_lines();
  return out;
}

// Each row gives the input, the expected verdict and what must have been read by then. In the
// chunked row the size "A" is hexadecimal for 10, so "0123456789" is the first chunk and "!" the
// second; the extension after the semicolon and the trailer line reach neither the body nor the
// headers.
TEST(Http1Answer, FramesTheBodyAndDropsOnlyOddLines) {
  const std::string nul = std::string("X-Nul: a") + '\0' + "b\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    // True when the answer belongs to a HEAD request: its Content-Length then announces no body,
    // and the answer is complete at the blank line.
    bool head_request;
    bool failed;
    int status;
    std::string headers;
    std::string body;
    // Odd header lines skipped. The second row has three: one without a colon, one with a NUL, and
    // one with a space in its name.
    int dropped;
  };
  const std::vector<Case> cases = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabcEXTRA", false, false, 200, "Content-Length=3;", "abc",
       0},
      {"odd lines dropped", "HTTP/1.1 200 OK\r\nno colon\r\n" + nul + "Bad Name: x\r\nA: 1\r\n\r\n", false, false, 200,
       "A=1;", "", 3},
      {"bare LF lines and a folded value", "HTTP/1.1 200 OK\nA: 1\n  more\nContent-Length: 1\n\nz", false, false, 200,
       "A=1 more;Content-Length=1;", "z", 0},
      {"a fold after nothing is odd", "HTTP/1.1 204 No Content\r\n folded\r\n\r\n", false, false, 204, "", "", 1},
      {"informational answers skipped",
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early\r\nLink: x\r\n\r\nHTTP/1.1 201 C\r\n\r\nbody", false, false,
       201, "", "body", 0},
      {"chunked, extensions and trailers",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\nA;x=1\r\n0123456789\r\n1\r\n!\r\n0\r\nT: 1\r\n\r\n",
       false, false, 200, "Transfer-Encoding=gzip, chunked;", "0123456789!", 0},
      {"chunked wins over a length",
       "HTTP/1.1 200 OK\r\nContent-Length: 99\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n", false, false,
       200, "Content-Length=99;Transfer-Encoding=chunked;", "ok", 0},
      {"read to the end", "HTTP/1.0 200 OK\r\n\r\nall of it", false, false, 200, "", "all of it", 0},
      {"HEAD has no body", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true, false, 200, "Content-Length=5;", "",
       0},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\nContent-Length: 5\r\n\r\n", false, false, 304,
       "Content-Length=5;", "", 0},
      {"repeated equal lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2, 2\r\nContent-Length: 2\r\n\r\nok", false, false,
       200, "Content-Length=2, 2;Content-Length=2;", "ok", 0},
      // Faults: never a complete answer.
      {"differing lengths", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nok", false, true, 200, "",
       "", 0},
      {"a length that is no number", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, true, 200, "", "", 0},
      {"body shorter than its length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab", false, true, 200, "", "ab", 0},
      {"head cut in a line", "HTTP/1.1 200 OK\r\nA: 1", false, true, 0, "", "", 0},
      {"head cut before its blank line", "HTTP/1.1 200 OK\r\nA: 1\r\n", false, true, 0, "", "", 0},
      {"chunked cut in a chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", false, true, 200, "",
       "ab", 0},
      {"chunked cut before the last chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n", false,
       true, 200, "", "ab", 0},
      {"chunked cut in the trailers", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\nT: 1\r\n", false, true,
       200, "", "", 0},
      {"a chunk size too big", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffff\r\n", false, true,
       200, "", "", 0},
      {"a chunk without its line end", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nabc\r\n0\r\n\r\n",
       false, true, 200, "", "a", 0},
      {"not HTTP/1", "HTTP/2 200\r\n\r\n", false, true, 0, "", "", 0},
      {"no status code", "HTTP/1.1 2x0 OK\r\n\r\n", false, true, 0, "", "", 0},
      {"a switch of protocols", "HTTP/1.1 101 Switching\r\n\r\n", false, true, 0, "", "", 0},
      {"a head over the limit", "HTTP/1.1 200 OK\r\n" + std::string(200 * 1024, 'a') + "\r\n", false, true, 0, "", "",
       0},
  };
  // The first step is larger than the input, so everything arrives in one call. A step of 1 splits
  // every line end, chunk size and header across calls, so the reader must carry its state from
  // one feed to the next.
  for (const auto& c : cases)
    for (std::size_t step : {c.bytes.size() + 1, std::size_t{1}}) {
      SCOPED_TRACE(::testing::Message() << c.name << ", reads of " << step);
      Read r = read(c.bytes, c.head_request, step);
      EXPECT_EQ(r.failed, c.failed);
      // There is no third outcome: after the end of input an answer is either complete or failed.
      EXPECT_EQ(r.complete, !c.failed);
      EXPECT_EQ(r.status, c.status);
      // A failed row lists no headers even where its head was read, so only status, body and
      // dropped lines are compared.
      if (!c.failed) {
        EXPECT_EQ(r.headers, c.headers);
      }
      EXPECT_EQ(r.body, c.body);
      EXPECT_EQ(r.dropped, c.dropped);
    }
}

TEST(Http1Answer, RequestBytesGoOnAConnectionOfTheirOwn) {
  vantel::net::HttpRequest r;
  r.url = "https://api.vantel.example:8443/me/x?call=1&b=%20";
  r.headers = {{"Authorization", "Bearer t"}, {"connection", "keep-alive"}, {"Accept", "application/json"}};
  // The path and query go out exactly as written, and the port that is not the default stays in
  // Host. The caller's "connection" header, matched despite its lower case, gives way to "close".
  EXPECT_EQ(vantel::net::http1_request_bytes(r, "vantel/1"),
            "GET /me/x?call=1&b=%20 HTTP/1.1\r\nHost: api.vantel.example:8443\r\nUser-Agent: vantel/1\r\n"
            "Authorization: Bearer t\r\nAccept: application/json\r\nConnection: close\r\n\r\n");
  // A line break inside a value would start a header line of its own, so the whole request is
  // refused and no bytes are produced.
  r.headers = {{"X-Bad", "a\r\nInjected: 1"}};
  EXPECT_FALSE(vantel::net::http1_request_bytes(r, "vantel/1"));
}

}  // namespace
