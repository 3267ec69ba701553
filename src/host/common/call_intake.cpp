#include "host/common/call_intake.h"

#include <algorithm>

#include "host/common/request_body.h"
#include "ipc/announced_length.h"
#include "ipc/dispatcher.h"

namespace vantel::host {
namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool readable_by_commands(const std::string& name) {
  return name.rfind("x-vantel-", 0) == 0 || name == "content-type" || name == "content-length" || name == "origin" ||
         name == "access-control-request-headers";
}

std::string header(const ipc::Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return {};
}

}  // namespace

ipc::Headers call_headers(const ipc::Headers& all) {
  ipc::Headers out;
  for (const auto& [k, v] : all) {
    std::string name = lower(k);
    if (readable_by_commands(name)) out.emplace_back(std::move(name), v);
  }
  return out;
}

bool valid_page_id(const std::string& page) {
  return page.size() == 32 &&
         std::all_of(page.begin(), page.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

Intake take_call(CallRequest request, const std::string& run_key) {
  ipc::Call call;
  call.command = std::move(request.command);
  call.headers = call_headers(request.headers);
  call.key = header(call.headers, "x-vantel-key");
  call.page = header(call.headers, "x-vantel-page");
  call.origin = header(call.headers, "origin");
  if (call.origin.empty()) call.origin = std::move(request.fallback_origin);
  call.window = std::move(request.window);
  call.raw = header(call.headers, "content-type").rfind("application/octet-stream", 0) == 0;

  // A page becomes known only through a call that passes the key check, so
  // a page without the key cannot take a loaded page's place.
  if (!ipc::equal_constant_time(call.key, run_key))
    return ipc::refusal(ipc::Response::Kind::refused, "odmowa: nieprawidłowy klucz wywołania");
  // The id reaches scripts the host evaluates; nothing but hex gets there.
  if (!valid_page_id(call.page))
    return ipc::refusal(ipc::Response::Kind::refused, "odmowa: nieprawidłowy identyfikator strony");
  if (auto accepted = request.accept_page(call.page); !accepted)
    return ipc::refusal(ipc::Response::Kind::refused, accepted.error());
  // The page's greeting at load: it makes the page known, so that events
  // reach it before its first command.
  if (call.command == "__hello") return ipc::response_from(ipc::Value{Json()});

  auto announced = ipc::announced_length(call.headers);
  if (announced && request.refuse_announced)
    if (auto refused = request.refuse_announced(call.command, *announced)) return std::move(*refused);
  auto body = request.read_body(announced);
  if (!body) return ipc::refusal(ipc::Response::Kind::error, std::string(kBodyUnreadable) + ": " + body.error());
  call.body = std::move(*body);
  return call;
}

}  // namespace vantel::host
