#include "ipc/call.h"

namespace vantel::ipc {

int Response::status() const {
  switch (kind) {
    case Kind::json:
    case Kind::bytes: return 200;
    case Kind::error: return 400;
    case Kind::refused: return 403;
    case Kind::unknown_command: return 404;
  }
  return 500;
}

Response response_from(Outcome outcome) {
  Response r;
  if (!outcome.ok()) {
    r.kind = Response::Kind::error;
    r.text = outcome.error();
    return r;
  }
  if (auto* bytes = std::get_if<Bytes>(&outcome.value())) {
    r.kind = Response::Kind::bytes;
    r.bytes = std::move(*bytes);
  } else {
    r.kind = Response::Kind::json;
    // Replace invalid UTF-8 rather than throw: a file name or header the
    // core passes through must never turn a result into a crash.
    r.text = std::get<Json>(outcome.value()).dump(-1, ' ', false, Json::error_handler_t::replace);
  }
  return r;
}

std::string sent_header_value(const Response& response) {
  std::string out;
  for (const auto& [id, count] : response.sent) {
    if (!out.empty()) out += ',';
    out += std::to_string(id);
    out += '=';
    out += std::to_string(count);
  }
  return out;
}

Response refusal(Response::Kind kind, std::string text) {
  Response r;
  r.kind = kind;
  r.text = std::move(text);
  return r;
}

}  // namespace vantel::ipc
