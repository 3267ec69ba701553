#include "host/common/request_body.h"

#include <string>

namespace vantel::host {

Result<std::vector<std::uint8_t>> read_body_stream(GInputStream* in, std::optional<std::uint64_t> declared) {
  std::vector<std::uint8_t> body;
  if (!in) {
    if (declared && *declared != 0) return fail("the body is missing (" + std::to_string(*declared) + " bytes announced)");
    return body;
  }
  // Sized from the announced length, so a large body lands in one buffer
  // without regrowing it; one byte more shows a body that runs past it.
  std::size_t capacity = declared && *declared < (std::uint64_t(1) << 31) ? std::size_t(*declared) + 1 : 4096;
  body.resize(capacity);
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
    if (n == 0) break;
    used += static_cast<std::size_t>(n);
  }
  body.resize(used);
  if (declared && used != *declared)
    return fail("the body has " + std::to_string(used) + " bytes, " + std::to_string(*declared) + " were announced");
  return body;
}

Result<std::vector<std::uint8_t>> read_body_bytes(std::string_view data, std::optional<std::uint64_t> declared) {
  GInputStream* in = g_memory_input_stream_new_from_data(data.data(), static_cast<gssize>(data.size()), nullptr);
  auto body = read_body_stream(in, declared);
  g_object_unref(in);
  return body;
}

std::optional<std::uint64_t> announced_length(const std::vector<std::pair<std::string, std::string>>& headers) {
  for (const char* name : {"x-vantel-length", "content-length"})
    for (const auto& [k, v] : headers) {
      if (k != name) continue;
      if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) break;
      return std::stoull(v);
    }
  return std::nullopt;
}

}  // namespace vantel::host
