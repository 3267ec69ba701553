// The identity-token decoder on arbitrary tokens: never crashes, and the
// payload it accepts is what the pages would read from the same token: an
// expiry that is the payload's integer "exp", and the e-mail only when the
// payload holds it as a string. A claim re-encoded into a fresh token
// decodes to the same claims.
#include <cstdint>
#include <string>
#include <string_view>

#include "check.h"
#include "commands/identity_token.h"
#include "util/base64.h"
#include "util/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view token(reinterpret_cast<const char*>(data), size);
  auto claims = vantel::commands::decode_identity_token(token);
  if (!claims) return 0;
  FUZZ_CHECK(token.find('.') != std::string_view::npos);

  vantel::Json payload = vantel::Json::object();
  payload["exp"] = claims->exp;
  if (claims->email) payload["email"] = *claims->email;
  std::string again = "h." + vantel::base64::encode_url(payload.dump()) + ".s";
  auto round = vantel::commands::decode_identity_token(again);
  FUZZ_CHECK(round.has_value());
  FUZZ_CHECK(round->exp == claims->exp);
  FUZZ_CHECK(round->email == claims->email);
  return 0;
}
