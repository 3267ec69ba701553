/*
 * Turns a call's JSON arguments into typed values for command handlers. The readers for mandatory
 * arguments start with the lookup in required(), check the JSON type and range, and return either
 * the value or an error text naming the command and the argument. Nothing is converted between
 * types, so a number sent as a string is refused. Reading a channel also has a side effect: it
 * enters the channel in the call's ledger.
 */
#include "ipc/invocation.h"

#include <limits>

namespace vantel::ipc {
namespace {

// Numbers and booleans are quoted with their value, while strings, arrays and maps are named by
// type only, which keeps their content out of the error text.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::string: return "string";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

// Looks an argument up; "missing" covers an absent key and a null value.
Result<const Json*> required(const Invocation& inv, std::string_view name) {
  auto it = inv.args.find(std::string(name));
  if (it == inv.args.end() || it->is_null())
    return fail(invalid_args(inv.command, name, "missing required key " + std::string(name)));
  // The pointer leads into `inv.args`, so it is valid only while those arguments exist and are not
  // changed.
  return &*it;
}

std::string mistyped(const Json& v, std::string_view expected) {
  return "invalid type: " + describe(v) + ", expected " + std::string(expected);
}

}  // namespace

// The comparison is exact, so `name` must be given in lower case like the stored names; of
// repeated headers the first one wins.
std::optional<std::string> Invocation::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return std::nullopt;
}

std::string invalid_args(std::string_view command, std::string_view arg, std::string_view reason) {
  return "invalid args `" + std::string(arg) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

Result<std::string> arg_string(const Invocation& inv, std::string_view name) {
  auto v = required(inv, name);
  if (!v) return fail(v.error());
  if (!(*v)->is_string()) return fail(invalid_args(inv.command, name, mistyped(**v, "a string")));
  return (*v)->get<std::string>();
}

// An absent or null argument is a success holding an empty optional; a value of the wrong type is
// still an error.
Result<std::optional<std::string>> arg_optional_string(const Invocation& inv, std::string_view name) {
  auto it = inv.args.find(std::string(name));
  if (it == inv.args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(invalid_args(inv.command, name, mistyped(*it, "a string")));
  return std::optional<std::string>{it->get<std::string>()};
}

Result<std::optional<std::uint32_t>> arg_optional_u32(const Invocation& inv, std::string_view name) {
  auto it = inv.args.find(std::string(name));
  if (it == inv.args.end() || it->is_null()) return std::optional<std::uint32_t>{};
  // A value that is present goes through arg_u32, so range and error text are the same as for the
  // mandatory form.
  auto v = arg_u32(inv, name);
  if (!v) return fail(v.error());
  return std::optional<std::uint32_t>{*v};
}

Result<std::uint32_t> arg_u32(const Invocation& inv, std::string_view name) {
  auto v = required(inv, name);
  if (!v) return fail(v.error());
  const Json& j = **v;
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(j.get<std::uint64_t>());
  // JSON integers can be stored as signed or unsigned; this branch accepts non-negative ones
  // stored as signed. 4294967295 passes, while 4294967296, -1 and the floating-point 3.0 reach the
  // error below.
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0 &&
      j.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max())
    return static_cast<std::uint32_t>(j.get<std::int64_t>());
  return fail(invalid_args(inv.command, name, mistyped(j, "u32")));
}

Result<std::uint64_t> arg_u53(const Invocation& inv, std::string_view name) {
  // Up to 2^53 a double holds every whole number exactly, so a JavaScript page can send these
  // values without rounding. The limit itself is accepted.
  constexpr std::uint64_t kMax = std::uint64_t{1} << 53;
  auto v = required(inv, name);
  if (!v) return fail(v.error());
  const Json& j = **v;
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= kMax) return j.get<std::uint64_t>();
  if (j.is_number_integer() && j.get<std::int64_t>() >= 0 && static_cast<std::uint64_t>(j.get<std::int64_t>()) <= kMax)
    return static_cast<std::uint64_t>(j.get<std::int64_t>());
  return fail(invalid_args(inv.command, name, mistyped(j, "a whole number from 0 to 2^53")));
}

Result<bool> arg_bool(const Invocation& inv, std::string_view name) {
  auto v = required(inv, name);
  if (!v) return fail(v.error());
  if (!(*v)->is_boolean()) return fail(invalid_args(inv.command, name, mistyped(**v, "a boolean")));
  return (*v)->get<bool>();
}

Result<Json> arg_object(const Invocation& inv, std::string_view name) {
  auto v = required(inv, name);
  if (!v) return fail(v.error());
  if (!(*v)->is_object()) return fail(invalid_args(inv.command, name, mistyped(**v, "a map")));
  // Returns a copy, which stays usable after the invocation is gone.
  return **v;
}

Result<Channel> arg_channel(const Invocation& inv, std::string_view name) {
  auto v = required(inv, name);
  if (!v) return fail(v.error());
  const Json& j = **v;
  // Only an object may be searched by key. For other types `id` is just a placeholder, and the
  // first test below rejects the value before `id` is dereferenced.
  auto id = j.is_object() ? j.find(kChannelKey) : j.end();
  if (!j.is_object() || id == j.end() || !id->is_number_unsigned() ||
      id->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return fail(invalid_args(inv.command, name, mistyped(j, "a channel reference")));
  Channel channel(inv.host, inv.page, static_cast<std::uint32_t>(id->get<std::uint64_t>()));
  // The ledger's copy shares the counter with the returned channel, so later sends appear in the
  // answer's counts. Read each channel argument once per call: a second read would create another
  // counter starting at 0 and a second ledger entry for the same id.
  if (inv.channels) inv.channels->add(channel);
  return channel;
}

}  // namespace vantel::ipc
