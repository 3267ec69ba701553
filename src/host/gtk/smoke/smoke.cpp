#include "host/gtk/smoke/smoke.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "assets/content_type.h"
#include "host/gtk/smoke/automation.h"
#include "host/gtk/smoke/first_paint_mark.h"
#include "host/testing/pick_answer.h"
#include "host/testing/test_commands.h"
#include "host/testing/test_settings.h"

namespace vantel::gtk::smoke {
namespace {

std::filesystem::path files_dir;
std::string echo_origin = "echo://localhost";

std::optional<assets::AssetResponse> smoke_file(const SchemeContext& scheme, const std::string& path) {
  constexpr std::string_view prefix = "/__smoke/";
  if (files_dir.empty() || path.rfind(prefix, 0) != 0) return std::nullopt;
  std::string rel = path.substr(prefix.size());
  if (auto q = rel.find_first_of("?#"); q != std::string::npos) rel.resize(q);
  if (rel.find("..") != std::string::npos) return std::nullopt;
  std::ifstream in(files_dir / rel, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  assets::AssetResponse r;
  r.body.assign(text.begin(), text.end());
  r.content_type = std::string(assets::content_type_for(rel, r.body));
  if (r.content_type == "text/html")
    r.headers.emplace_back("Content-Security-Policy", assets::content_security_policy(scheme.csp, {}, ""));
  r.served_path = path;
  return r;
}

// echo://localhost/bytes?n=N → N bytes; POST echo://localhost/echo → the
// body back; POST echo://localhost/count → {"length": body size}.
void serve_echo(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::vector<std::pair<std::string, std::string>> cors = {{"Access-Control-Allow-Origin", kAppOrigin},
                                                           {"Cache-Control", "no-store"}};
  if (method && std::string_view(method) == "OPTIONS") {
    cors.emplace_back("Access-Control-Allow-Methods", "POST, GET");
    cors.emplace_back("Access-Control-Allow-Headers", "*");
    cors.emplace_back("Access-Control-Max-Age", "600");
    return finish_request(request, 204, "text/plain", cors, g_bytes_new(nullptr, 0));
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  if (path == "/bytes") {
    auto at = uri.find("n=");
    std::size_t n = at == std::string::npos ? 0 : std::strtoull(uri.c_str() + at + 2, nullptr, 10);
    auto* b = new std::vector<std::uint8_t>(testing::pattern(n));
    GBytes* bytes = g_bytes_new_with_free_func(
        b->data(), b->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, b);
    return finish_request(request, 200, "application/octet-stream", cors, bytes);
  }
  auto read = read_request_body(request);
  std::vector<std::uint8_t> body = read ? std::move(*read) : std::vector<std::uint8_t>{};
  if (path == "/count") {
    std::string text = "{\"length\":" + std::to_string(body.size()) + "}";
    return finish_request(request, 200, "application/json", cors, g_bytes_new(text.data(), text.size()));
  }
  auto* b = new std::vector<std::uint8_t>(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(
      b->data(), b->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, b);
  finish_request(request, 200, "application/json", cors, bytes);
}

}  // namespace

Status<> prepare(App& app, SchemeContext& scheme, WindowConfig& window, int argc, char** argv) {
  if (const char* file = std::getenv("VANTEL_SMOKE_SETTINGS"); file && *file)
    if (auto r = testing::load_test_settings(app, file); !r) return r;
  testing::register_test_commands(app);
  auto pick = std::make_shared<testing::PickAnswer>();
  if (const char* dir = std::getenv("VANTEL_SMOKE_PICK"); dir && *dir) pick->folder = dir;
  pick->otherwise = app.platform.pick_folder;  // the window's own dialog
  testing::answer_picks(app, pick);
  testing::register_pick_command(app, pick);
  window.automation = automation_requested(argc, argv);
  // A page's report for a test or benchmark, on stdout at once and apart
  // from the console lines.
  app.dispatcher->add(ipc::sync_command("smoke_report", [](ipc::Invocation& inv) -> ipc::Outcome {
    auto line = ipc::arg_string(inv, "line");
    if (!line) return fail(line.error());
    std::fprintf(stdout, "%s\n", line->c_str());
    std::fflush(stdout);
    return ipc::Value{Json()};
  }));
  window.console_to_stdout = true;
  // Smoke cases click as a user does, so they need to know where a page's
  // links are: after each load, and whenever they move in the next seconds
  // (the offline banner pushes the page down), the page's path and the
  // centres (window coordinates) of its links to the chat go to the console.
  window.page_script += R"JS(
;addEventListener('load', () => {
  let last = '';
  let rounds = 0;
  const report = () => {
    const at = [...document.querySelectorAll('a[href="/czat/"]')].map((a) => {
      const r = a.getBoundingClientRect();
      return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2), a.dataset.startChat !== undefined];
    });
    const line = 'SMOKE-PAGE ' + location.pathname + ' ' + JSON.stringify(at);
    if (line !== last) console.log(line);
    last = line;
    if (++rounds < 20) setTimeout(report, 250);
  };
  report();
});
)JS";
  // The first-paint benchmark: the moment the first page painted its first
  // frame, marked by the same script as in the bare window it is measured
  // against; and the window without its first-page tuning.
  if (const char* paint = std::getenv("VANTEL_SMOKE_PAINT"); paint && *paint) window.page_script += kFirstPaintMark;
  if (const char* untuned = std::getenv("VANTEL_SMOKE_UNTUNED"); untuned && *untuned) window.tuned = false;
  if (const char* start = std::getenv("VANTEL_SMOKE_START"); start && *start) window.start_path = start;
  if (const char* dir = std::getenv("VANTEL_SMOKE_FILES"); dir && *dir) files_dir = dir;
  scheme.csp.command_endpoint += " echo:";
  scheme.extra_files = [&scheme](const std::string& path) { return smoke_file(scheme, path); };
  window.register_extra_schemes = [](WebKitWebContext* context) {
    webkit_web_context_register_uri_scheme(context, "echo", serve_echo, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "echo");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "echo");
  };
  return ok_status();
}

void window_created(const MainWindow& window, const App& app) {
  if (webkit_web_view_is_controlled_by_automation(window.view)) serve_automation(window, app.settings);
}

}  // namespace vantel::gtk::smoke
