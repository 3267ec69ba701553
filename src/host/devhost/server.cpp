#include "host/devhost/server.h"

#include <algorithm>
#include <future>

#include "assets/host_script.h"
#include "assets/nonce.h"
#include "host/common/call_intake.h"
#include "host/common/request_body.h"

namespace vantel::devhost {
namespace {

constexpr const char* kStreamPath = "/__ipc_stream";

bool is_html_type(const std::string& type) { return type.rfind("text/html", 0) == 0; }

void send_asset(httplib::Response& res, assets::AssetResponse r, Harness& h, const std::string& nonce,
                std::string_view extra_script = {}) {
  res.status = r.status;
  for (const auto& [k, v] : r.headers) res.set_header(k, v);
  std::string type = r.content_type;
  std::string body(r.body.begin(), r.body.end());
  if (is_html_type(type)) {
    host::PageScriptValues values = h.script;
    if (auto page = h.transport.serve_page()) values.page = *page;
    body = assets::inject_host_script(body, host::page_script(values), nonce);
    if (!extra_script.empty()) {
      // Right after the host script: an inline script the policy does not know.
      auto at = body.find("</script>") + 9;
      body.insert(at, std::string("<script>") + std::string(extra_script) + "</script>");
    }
    res.set_header("Cache-Control", "no-store");
  }
  // The injected script pushes the page's charset declaration back; the
  // header names it instead.
  if (type.rfind("text/", 0) == 0 && type.find("charset") == std::string::npos) type += "; charset=utf-8";
  res.set_content(std::move(body), type.c_str());
}

void serve_asset_route(const httplib::Request& req, httplib::Response& res, Harness& h) {
  auto nonce = assets::make_nonce();
  std::string n = nonce ? *nonce : std::string();
  send_asset(res, assets::serve_asset(*h.bundle, req.target, h.csp, n), h, n);
}

// Every request header as the page set it. cpp-httplib 0.11 percent-decodes
// header values as it parses them, and drops a header whose value is empty;
// the harness's page script sends every "%" as "%25" and names its empty
// headers in x-vantel-empty, so what the intake gets here is what the page
// set, byte for byte, as in the window.
ipc::Headers headers_of(const httplib::Request& req) {
  ipc::Headers out;
  std::string empty;
  for (const auto& [k, v] : req.headers) {
    std::string name = k;
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "x-vantel-empty")
      empty = v;
    else
      out.emplace_back(std::move(name), v);
  }
  for (std::size_t at = 0; at < empty.size();) {
    std::size_t end = std::min(empty.find(',', at), empty.size());
    std::string name = empty.substr(at, end - at);
    bool present = std::any_of(out.begin(), out.end(), [&](const auto& kv) { return kv.first == name; });
    if (!name.empty() && !present) out.emplace_back(std::move(name), "");
    at = end + 1;
  }
  return out;
}

void reply(httplib::Response& res, const ipc::Response& r) {
  res.status = r.status();
  if (r.kind == ipc::Response::Kind::bytes) {
    res.set_content(reinterpret_cast<const char*>(r.bytes.data()), r.bytes.size(), "application/octet-stream");
  } else {
    // Not the bare "application/json": cpp-httplib would Brotli-compress
    // that at its highest level, which costs seconds for a large listing
    // on loopback (the window host never compresses its answers).
    res.set_content(
        r.text, r.kind == ipc::Response::Kind::json ? "application/json; charset=utf-8" : "text/plain; charset=utf-8");
  }
  res.set_header("Cache-Control", "no-store");
  if (std::string sent = ipc::sent_header_value(r); !sent.empty()) res.set_header(ipc::kSentHeader, sent);
}

void serve_command(const httplib::Request& req, httplib::Response& res, Harness& h) {
  host::CallRequest in;
  in.command = req.matches[1];
  in.headers = headers_of(req);
  in.window = "main";
  in.accept_page = [&h](const std::string& page) { return h.transport.accept_page(page); };
  in.refuse_announced = [&h](const std::string& command, std::uint64_t announced) {
    return h.app.dispatcher->refuse_body_size(command, announced);
  };
  in.read_body = [&req](std::optional<std::uint64_t> announced) { return host::read_body_bytes(req.body, announced); };
  auto intake = host::take_call(std::move(in), h.app.dispatcher->run_key());
  if (auto* refused = std::get_if<ipc::Response>(&intake)) return reply(res, *refused);
  ipc::Call call = std::move(std::get<ipc::Call>(intake));

  auto answer = std::make_shared<std::promise<ipc::Response>>();
  auto done = answer->get_future();
  h.main.post([&h, call = std::move(call), answer]() mutable {
    h.app.dispatcher->dispatch(std::move(call), [answer](ipc::Response r) { answer->set_value(std::move(r)); });
  });
  reply(res, done.get());
}

void serve_stream(const httplib::Request& req, httplib::Response& res, Harness& h) {
  std::string page = req.get_param_value("page");
  if (!ipc::equal_constant_time(req.get_param_value("key"), h.app.dispatcher->run_key()) ||
      !host::valid_page_id(page) || !h.transport.accept_page(page)) {
    res.status = 403;
    res.set_content("odmowa", "text/plain; charset=utf-8");
    return;
  }
  res.set_header("Cache-Control", "no-store");
  auto first = std::make_shared<bool>(true);
  res.set_chunked_content_provider(
      "text/event-stream",
      [&h, page, first](std::size_t, httplib::DataSink& sink) {
        std::string chunk;
        if (*first) {
          *first = false;
          chunk = ": open\n\n";
        } else {
          // A quiet stream still writes every second, which is how a page that
          // has gone away is noticed and closed.
          auto items = h.transport.outbox.wait_take(page, std::chrono::seconds(1));
          if (!h.transport.outbox.is_open(page)) return false;
          chunk = items.empty() ? std::string(":\n\n") : "data: " + ipc::batch_text(items) + "\n\n";
        }
        return sink.write(chunk.data(), chunk.size());
      },
      [&h, page](bool) { h.transport.page_gone(page); });
}

// Test pages: the list of the bundle's pages, and a page of the bundle with
// an inline script added that its policy does not know.
void add_test_routes(httplib::Server& server, Harness& h) {
  server.Get("/__test/pages", [&h](const httplib::Request&, httplib::Response& res) {
    Json pages = Json::array();
    for (const auto& [path, data] : h.bundle->files) {
      if (path.size() < 5 || path.substr(path.size() - 5) != ".html") continue;
      auto r = assets::serve_asset(*h.bundle, path, h.csp, "");
      std::string text(r.body.begin(), r.body.end());
      std::string lower = text;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      pages.push_back(
          {{"path", path},
           {"full", lower.find("<head") != std::string::npos},
           {"inline_hashes", h.bundle->script_hashes.count(path) ? h.bundle->script_hashes.at(path).size() : 0}});
    }
    res.set_content(pages.dump(), "application/json");
  });
  server.Get("/__test/tampered", [&h](const httplib::Request& req, httplib::Response& res) {
    auto nonce = assets::make_nonce();
    std::string n = nonce ? *nonce : std::string();
    send_asset(res, assets::serve_asset(*h.bundle, req.get_param_value("page"), h.csp, n), h, n,
               "document.documentElement.dataset.tampered='ran'");
  });
}

}  // namespace

void add_routes(httplib::Server& server, Harness& h) {
  server.Post(R"(/__ipc/([^/?]+))",
              [&h](const httplib::Request& req, httplib::Response& res) { serve_command(req, res, h); });
  server.Get(kStreamPath, [&h](const httplib::Request& req, httplib::Response& res) { serve_stream(req, res, h); });
  if (h.test_commands) add_test_routes(server, h);
  server.Get(R"(/.*)", [&h](const httplib::Request& req, httplib::Response& res) { serve_asset_route(req, res, h); });
}

void register_harness_commands(Harness& h) {
  using namespace vantel::ipc;
  h.app.dispatcher->add(sync_command("test_opened", [&h](Invocation&) -> Outcome {
    std::lock_guard lock(h.m);
    return Value{Json(h.opened)};
  }));
  testing::register_pick_command(h.app, h.pick);
}

}  // namespace vantel::devhost
