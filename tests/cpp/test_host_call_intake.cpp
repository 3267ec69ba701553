// The call intake both hosts share: which request reaches a command, in
// which form, and what every other one is answered with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/common/call_intake.h"
#include "host/common/request_body.h"

namespace {

using vantel::host::CallRequest;
using vantel::host::take_call;
using vantel::ipc::Call;
using vantel::ipc::Response;

// Key and page both have the accepted form, 32 lowercase hex digits, but differ, so that taking
// one for the other would fail.
const std::string kKey(32, 'a');
const std::string kPage(32, 'b');

// Records how far a request got. The hooks made by request() hold a reference to it, so it has to
// outlive the take_call.
struct Seen {
  std::vector<std::string> pages;  // what accept_page was asked
  bool body_read = false;
};

// Builds a request whose hooks note each use in seen. Only the page made of 32 letters c is
// refused by accept_page; the other checks on the page's form are left to take_call.
CallRequest request(Seen& seen, vantel::ipc::Headers headers, std::string body = "{}") {
  CallRequest r;
  r.command = "test_echo";
  r.headers = std::move(headers);
  r.fallback_origin = "vantel://localhost";
  r.window = "main";
  r.accept_page = [&seen](const std::string& page) -> vantel::Status<> {
    seen.pages.push_back(page);
    if (page == std::string(32, 'c')) return vantel::fail("odmowa: strona nie jest już wyświetlana");
    return vantel::ok_status();
  };
  // As the dispatcher's limit would: more than 1000 bytes is too large.
  r.refuse_announced = [](const std::string& command, std::uint64_t announced) -> std::optional<Response> {
    // The limit is inclusive: 1000 announced bytes pass and 1001 are refused. No value means the
    // call goes on.
    if (announced <= 1000) return std::nullopt;
    return vantel::ipc::refusal(Response::Kind::error, "invalid args for command `" + command + "`: too large");
  };
  // The body is captured by value because the parameter is gone once request() returns. The flag
  // is set before the lengths are compared, so a body of the wrong length still counts as read.
  r.read_body = [&seen, body](std::optional<std::uint64_t> announced) {
    seen.body_read = true;
    return vantel::host::read_body_bytes(body, announced);
  };
  return r;
}

// Headers that pass every check, with the key's name in mixed case to show that case does not
// matter. Extra ones go at the end and may repeat a name already there.
vantel::ipc::Headers good(vantel::ipc::Headers more = {}) {
  vantel::ipc::Headers h = {{"X-Vantel-Key", kKey}, {"x-vantel-page", kPage}, {"Content-Type", "application/json"}};
  h.insert(h.end(), more.begin(), more.end());
  return h;
}

// page_asked and body_read pin down where each request stopped: a bad key or malformed page is
// refused before accept_page is asked, and a page that it refuses never gets its body read.
TEST(CallIntake, RefusesBeforeAnyCommandCodeAndInOrder) {
  struct Case {
    const char* what;
    vantel::ipc::Headers headers;
    std::string body;
    Response::Kind kind;
    std::string text_starts;
    bool page_asked;
    bool body_read;
  };
  // Two lengths side by side: "10" is under the limit, so the five bytes are read and found too
  // few, while "2147483647" is stopped with the body untouched. The page of capital B shows that
  // uppercase hex is not accepted.
  const std::vector<Case> cases = {
      {"no key",
       {{"x-vantel-page", kPage}},
       "{}",
       Response::Kind::refused,
       "odmowa: nieprawidłowy klucz",
       false,
       false},
      {"wrong key",
       {{"x-vantel-key", std::string(32, 'f')}, {"x-vantel-page", kPage}},
       "{}",
       Response::Kind::refused,
       "odmowa: nieprawidłowy klucz",
       false,
       false},
      {"page not hex",
       {{"x-vantel-key", kKey}, {"x-vantel-page", std::string(32, 'B')}},
       "{}",
       Response::Kind::refused,
       "odmowa: nieprawidłowy identyfikator",
       false,
       false},
      {"page too short",
       {{"x-vantel-key", kKey}, {"x-vantel-page", "bb"}},
       "{}",
       Response::Kind::refused,
       "odmowa: nieprawidłowy identyfikator",
       false,
       false},
      {"page no loaded page owns",
       {{"x-vantel-key", kKey}, {"x-vantel-page", std::string(32, 'c')}},
       "{}",
       Response::Kind::refused,
       "odmowa: strona nie jest już wyświetlana",
       true,
       false},
      {"body shorter than announced", good({{"x-vantel-length", "10"}}), "12345", Response::Kind::error,
       "treść wywołania nie dotarła w całości", true, true},
      {"body longer than announced", good({{"x-vantel-length", "2"}}), "12345", Response::Kind::error,
       "treść wywołania nie dotarła w całości", true, true},
      // A page's word for a length over the command's limit is refused
      // before the body is read or a buffer made for it.
      {"announced over the limit", good({{"x-vantel-length", "2147483647"}}), "{}", Response::Kind::error,
       "invalid args for command `test_echo`: too large", true, false},
  };
  for (const auto& c : cases) {
    Seen seen;
    auto out = take_call(request(seen, c.headers, c.body), kKey);
    // Null when take_call let the request through as a Call, which fails the case before r is
    // used.
    auto* r = std::get_if<Response>(&out);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(r->kind, c.kind) << c.what;
    EXPECT_EQ(r->text.rfind(c.text_starts, 0), 0u) << c.what << ": " << r->text;
    EXPECT_EQ(!seen.pages.empty(), c.page_asked) << c.what;
    EXPECT_EQ(seen.body_read, c.body_read) << c.what;
  }
}

TEST(CallIntake, GreetingIsAnsweredWithoutReadingTheBody) {
  Seen seen;
  auto r = request(seen, good());
  // The greeting still has to pass the key and page checks: the page is asked about exactly once,
  // and only the body is left alone.
  r.command = "__hello";
  auto out = take_call(std::move(r), kKey);
  ASSERT_TRUE(std::holds_alternative<Response>(out));
  EXPECT_EQ(std::get<Response>(out).kind, Response::Kind::json);
  EXPECT_EQ(seen.pages, std::vector<std::string>{kPage});
  EXPECT_FALSE(seen.body_read);
}

TEST(CallIntake, ACallKeepsOnlyTheHeadersCommandsReadWithEmptyValues) {
  Seen seen;
  auto out = take_call(request(seen,
                               good({{"Cookie", "s=1"},
                                     {"User-Agent", "x"},
                                     {"X-Vantel-Path", ""},
                                     {"Origin", "vantel://localhost"},
                                     {"content-type", "application/octet-stream"}}),
                               "abc"),
                       kKey);
  ASSERT_TRUE(std::holds_alternative<Call>(out));
  const Call& call = std::get<Call>(out);
  std::vector<std::string> names;
  for (const auto& [k, v] : call.headers) names.push_back(k);
  // Names come out in lower case and in the order they arrived. Cookie and User-Agent are dropped,
  // while the repeated content-type is kept twice, not merged.
  EXPECT_EQ(names, (std::vector<std::string>{"x-vantel-key", "x-vantel-page", "content-type", "x-vantel-path", "origin",
                                             "content-type"}));
  // Index 3 is x-vantel-path: a header sent empty stays in the list, so a command can tell it from
  // one that was not sent.
  EXPECT_EQ(call.headers[3].second, "");
  EXPECT_EQ(call.page, kPage);
  EXPECT_EQ(call.window, "main");
  EXPECT_EQ(std::string(call.body.begin(), call.body.end()), "abc");
}

TEST(CallIntake, OriginFallsBackToTheHostsWhenTheRequestNamesNone) {
  Seen seen;
  // good() carries no Origin header, so the origin can only come from fallback_origin. Its JSON
  // content type leaves raw false.
  auto out = take_call(request(seen, good()), kKey);
  ASSERT_TRUE(std::holds_alternative<Call>(out));
  EXPECT_EQ(std::get<Call>(out).origin, "vantel://localhost");
  EXPECT_FALSE(std::get<Call>(out).raw);
}

}  // namespace
