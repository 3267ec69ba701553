// Call intake: the one way a host turns a command request into an ipc::Call,
// shared by the window and the loopback harness so that the harness refuses
// what the window refuses. Each host only adapts its request type to
// `CallRequest` (its header list, its body source, who owns a page load);
// the checks and their order live here:
//   1. the headers a command may read are kept (x-vantel-*, content type and
//      length, origin), names in lower case; the rest never reach a command;
//   2. the run key (constant-time), before anything else is looked at;
//   3. the page id: 32 lower-case hex digits, owned by a page load the host
//      has loaded (the host's `accept_page`);
//   4. the page's greeting (`__hello`) is answered here, with no body read;
//   5. the body, read whole to the length the call announced (Content-Length
//      where the engine passes it on, else x-vantel-length); a body cut short
//      or running past it never reaches a command.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "ipc/call.h"
#include "util/result.h"

namespace vantel::host {

struct CallRequest {
  std::string command;          // the command's name, already decoded from the path
  ipc::Headers headers;         // every request header, names in any case
  std::string fallback_origin;  // the origin to assume when the request names none
  std::string window;           // the label of the window it came from ("" for none)
  // The page's claim to a page id: ok, or the refusal's text.
  std::function<Status<>(const std::string& page)> accept_page;
  // The refusal of a body announced at this length, if it is over the
  // command's limit (the dispatcher's refuse_body_size); asked before the
  // body is read or anything is allocated for it. May be empty.
  std::function<std::optional<ipc::Response>(const std::string& command, std::uint64_t announced)> refuse_announced;
  // Reads the body, given the announced length (nothing: none announced).
  std::function<Result<std::vector<std::uint8_t>>(std::optional<std::uint64_t> announced)> read_body;
};

// A call to dispatch, or the answer that ends the request here (a refusal,
// or the greeting's answer).
using Intake = std::variant<ipc::Call, ipc::Response>;

Intake take_call(CallRequest request, const std::string& run_key);

// The headers a command may read, names in lower case (step 1).
ipc::Headers call_headers(const ipc::Headers& all);

// 32 lower-case hex digits: the form of a page id.
bool valid_page_id(const std::string& page);

}  // namespace vantel::host
