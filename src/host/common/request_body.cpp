#include "host/common/request_body.h"

#include <algorithm>
#include <new>
#include <string>

namespace vantel::host {

namespace {

// Reads `in` to its end into `body`, or past `declared` by a byte at most.
Result<std::size_t> read_all(GInputStream* in, std::optional<std::uint64_t> declared, std::vector<std::uint8_t>& body) {
  // Grown as the bytes arrive: the announced length is only the page's word,
  // so it sizes the first buffer only up to a bound (one byte more shows a
  // body that runs past it).
  constexpr std::uint64_t kFirstBuffer = 1u << 20;
  body.resize(declared ? std::size_t(std::min(*declared, kFirstBuffer)) + 1 : 4096);
  std::size_t used = 0;
  for (;;) {
    if (used == body.size()) body.resize(body.size() * 2);
    GError* error = nullptr;
    gssize n = g_input_stream_read(in, body.data() + used, body.size() - used, nullptr, &error);
    if (n < 0) {
      std::string why = error ? error->message : "read failed";
      if (error) g_error_free(error);
      return fail("the body could not be read after " + std::to_string(used) + " bytes: " + why);
    }
    if (n == 0) return used;
    used += static_cast<std::size_t>(n);
    if (declared && used > *declared) return used;
  }
}

}  // namespace

Result<std::vector<std::uint8_t>> read_body_stream(GInputStream* in, std::optional<std::uint64_t> declared) {
  std::vector<std::uint8_t> body;
  if (!in) {
    if (declared && *declared != 0)
      return fail("the body is missing (" + std::to_string(*declared) + " bytes announced)");
    return body;
  }
  Result<std::size_t> used = fail("");
  try {
    used = read_all(in, declared, body);
  } catch (const std::bad_alloc&) {
    return fail("the body does not fit in memory");
  }
  if (!used) return fail(used.error());
  body.resize(*used);
  if (declared && *used != *declared)
    return fail("the body has " + std::to_string(*used) + " bytes, " + std::to_string(*declared) + " were announced");
  return body;
}

Result<std::vector<std::uint8_t>> read_body_bytes(std::string_view data, std::optional<std::uint64_t> declared) {
  GInputStream* in = g_memory_input_stream_new_from_data(data.data(), static_cast<gssize>(data.size()), nullptr);
  auto body = read_body_stream(in, declared);
  g_object_unref(in);
  return body;
}

}  // namespace vantel::host
