// The records that cross the command channel: one call as the host received
// it from a page, and the answer the host sends back.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vantel::ipc {

using Bytes = std::vector<std::uint8_t>;

// Request headers with lower-cased names, in arrival order.
using Headers = std::vector<std::pair<std::string, std::string>>;

// One call as the host took it off its transport.
struct Call {
  std::string command;
  std::string key;     // the per-run key the page sent
  std::string origin;  // the calling page's origin, e.g. "vantel://localhost"
  std::string window;  // label of the calling window
  std::string page;    // the host's identifier of the calling page load
  bool raw = false;    // body is raw bytes (application/octet-stream), not JSON
  Bytes body;          // JSON text of the arguments, or the raw bytes
  Headers headers;
};

// What a command gives back on success: JSON, or raw bytes.
using Value = std::variant<Json, Bytes>;
// A command's outcome: its value or its error text.
using Outcome = Result<Value>;

// How the host answers the page. Every kind but `json` and `bytes` rejects
// the page's promise with `text`.
struct Response {
  enum class Kind { json, bytes, error, refused, unknown_command };
  Kind kind = Kind::json;
  std::string text;  // JSON text for `json`, the message for the others
  Bytes bytes;       // for `bytes`
  // Messages the command sent on each channel it was given: (id, count).
  std::vector<std::pair<std::uint32_t, std::uint64_t>> sent;

  bool ok() const { return kind == Kind::json || kind == Kind::bytes; }
  // The HTTP-like status the transports use: the page rejects on non-2xx.
  int status() const;
};

Response response_from(Outcome outcome);

// The response header that carries `Response::sent` to the page ("" when the
// call was given no channel): "id=count" items joined by ",".
inline constexpr const char* kSentHeader = "X-Vantel-Sent";
std::string sent_header_value(const Response& response);
Response refusal(Response::Kind kind, std::string text);

}  // namespace vantel::ipc
