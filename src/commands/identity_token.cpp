#include "commands/identity_token.h"

#include <cstdint>
#include <string>

#include "util/base64.h"
#include "util/json.h"

namespace vantel::commands {
namespace {

// "exp" must be written as an integer that fits a signed 64-bit value: the
// JSON reader keeps 1.7e9 or 1700000000.0 as floating point and anything
// above the signed range as unsigned, and both are refused.
std::optional<std::int64_t> exp_value(const Json& v) {
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  return std::nullopt;
}

}  // namespace

std::optional<IdentityClaims> decode_identity_token(std::optional<std::string_view> token) {
  if (!token) return std::nullopt;
  std::string_view t = *token;
  auto first = t.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view payload = t.substr(first + 1);
  payload = payload.substr(0, payload.find('.'));
  while (!payload.empty() && payload.back() == '=') payload.remove_suffix(1);

  auto bytes = base64::decode_url(payload);
  if (!bytes) return std::nullopt;
  Json j = Json::parse(bytes->begin(), bytes->end(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::nullopt;

  auto exp = j.find("exp");
  if (exp == j.end()) return std::nullopt;
  auto expiry = exp_value(*exp);
  if (!expiry) return std::nullopt;
  IdentityClaims claims;
  claims.exp = *expiry;
  auto email = j.find("email");
  if (email != j.end() && email->is_string()) claims.email = email->get<std::string>();
  return claims;
}

}  // namespace vantel::commands
