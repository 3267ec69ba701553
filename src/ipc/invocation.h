// One running command as its handler sees it, and the decoding of its
// named arguments. Every refusal of a missing or mistyped argument begins
// "invalid args" and names the argument, the command and the reason.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ipc/call.h"
#include "ipc/channel.h"

namespace vantel::ipc {

struct Invocation {
  std::string command;
  Json args = Json::object();  // the decoded JSON arguments ({} for raw calls)
  Bytes body;                  // raw body of a raw-bytes call
  bool raw = false;            // the call carried raw bytes, not JSON
  Headers headers;
  std::string page;
  std::string window;
  HostPort* host = nullptr;
  // Where arg_channel records the channels it hands out (may be null).
  std::shared_ptr<ChannelLedger> channels;

  // The value of request header `name` (lower case), if present.
  std::optional<std::string> header(std::string_view name) const;
};

std::string invalid_args(std::string_view command, std::string_view arg, std::string_view reason);

// Required arguments: missing or null is refused.
Result<std::string> arg_string(const Invocation&, std::string_view name);
Result<std::uint32_t> arg_u32(const Invocation&, std::string_view name);
// A count a page keeps as a JavaScript number: 0 to 2^53.
Result<std::uint64_t> arg_u53(const Invocation&, std::string_view name);
Result<bool> arg_bool(const Invocation&, std::string_view name);
Result<Json> arg_object(const Invocation&, std::string_view name);
Result<Channel> arg_channel(const Invocation&, std::string_view name);
// Optional argument: a missing key and null both mean no value.
Result<std::optional<std::string>> arg_optional_string(const Invocation&, std::string_view name);
// A missing key or null is nothing; anything else must be a u32.
Result<std::optional<std::uint32_t>> arg_optional_u32(const Invocation&, std::string_view name);

}  // namespace vantel::ipc
