// vantel-devhost: the loopback test harness. It runs the real core (the same
// command table, setup step and bundle as the window) behind a local HTTP
// port, so that a browser driven by Playwright can stand in for the web view.
// Never installed. See README.md.
#include <unistd.h>

#include <cstdio>

#include "host/common/glib_platform.h"
#include "host/common/page_script.h"
#include "host/devhost/options.h"
#include "host/devhost/server.h"
#include "host/testing/test_commands.h"
#include "host/testing/test_settings.h"

using namespace vantel;

namespace {

[[noreturn]] void stop(const std::string& message, int status = 101) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(status);
}

}  // namespace

int main(int argc, char** argv) {
  auto options = devhost::parse_options(argc, argv);
  if (!options) stop(options.error() + "\n" + devhost::kUsage, 2);

  auto* h = new devhost::Harness();  // lives until _exit
  h->test_commands = options->test_commands;
  h->pick->folder = options->pick_folder;
  h->pick->cancel = options->pick_cancel;
  h->pick->unset_text = "vantel-devhost: no folder dialog (start with --pick-folder or --pick-cancel)";
  if (!options->settings_file.empty())
    if (auto r = testing::load_test_settings(h->app, options->settings_file); !r)
      stop("vantel-devhost: " + r.error(), 2);

  host::fill_glib_platform(h->app.platform);
  // Tests must not start a browser: addresses are only recorded.
  h->app.platform.open_uri = [h](const std::string& uri) -> Status<> {
    std::lock_guard lock(h->m);
    h->opened.push_back(uri);
    return ok_status();
  };
  testing::answer_picks(h->app, h->pick);

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  server.set_payload_max_length(std::size_t(256) << 20);
  server.set_keep_alive_max_count(1000000);
  // Small command answers must not wait for Nagle's delay.
  server.set_tcp_nodelay(true);
  int port = options->port == 0 ? server.bind_to_any_port("127.0.0.1") : options->port;
  if (options->port != 0 && !server.bind_to_port("127.0.0.1", options->port)) port = -1;
  if (port <= 0)
    stop("nie udało się uruchomić aplikacji vantel: cannot listen on 127.0.0.1:" + std::to_string(options->port));
  h->origin = "http://127.0.0.1:" + std::to_string(port);

  auto key = ipc::make_run_key();
  if (!key) stop("nie udało się uruchomić aplikacji vantel: " + key.error());
  ipc::DispatcherConfig dispatch;
  dispatch.origins = {h->origin};
  h->app.dispatcher = std::make_unique<ipc::Dispatcher>(*key, dispatch, &h->transport);
  register_commands(h->app);
  if (h->test_commands) {
    testing::register_test_commands(h->app);
    devhost::register_harness_commands(*h);
  }

  h->bundle = &assets::embedded_bundle();
  h->csp = assets::CspSettings{h->app.settings.script_cdn, h->app.settings.media_host, h->origin};
  h->script = {*key, h->origin + "/__ipc", h->origin, h->origin + "/__ipc_stream", true, ""};
  devhost::add_routes(server, *h);

  Status<SetupFailure> setup = Unit{};
  h->main.run([&] { setup = run_setup(h->app); });
  if (!setup) stop(setup_failure_line(setup.error()));

  std::printf("listening on %s/\n", h->origin.c_str());
  std::fflush(stdout);
  server.listen_after_bind();
  _exit(0);
}
