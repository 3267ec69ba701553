// The program's entry. It reads no command line and no environment variable
// of its own; everything it needs is built in. (The smoke host, the same
// sources built as a test tool, hands its command line to its hooks.)
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "app/app.h"
#include "assets/bundle.h"
#include "host/common/glib_platform.h"
#include "host/common/page_script.h"
#include "host/gtk/app_behaviour.h"
#include "host/gtk/close_guard.h"
#include "host/gtk/crash_recovery.h"
#include "host/gtk/dialogs.h"
#include "host/gtk/runtime_guard.h"
#include "host/gtk/schemes.h"
#include "host/gtk/start_failure.h"
#include "host/gtk/transport.h"
#include "host/gtk/window.h"

#ifdef VANTEL_SMOKEHOST
#include "host/gtk/smoke/smoke.h"
#endif

namespace {

using namespace vantel;

constexpr int kStartFailure = 101;

[[noreturn]] void stop(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  _exit(kStartFailure);
}

struct Program {
  App app;
  gtk::WindowTransport transport;
  gtk::SchemeContext scheme;
  gtk::WindowConfig window_config;
  gtk::MainWindow window;
};

// Runs once the event loop is up: the window first, then the setup step, both
// on the main thread, so no page command is dispatched before setup is done.
gboolean start(gpointer data) {
  auto* p = static_cast<Program*>(data);
  p->window = gtk::create_main_window(p->window_config, &p->scheme, *p->scheme.bundle);
#ifdef VANTEL_SMOKEHOST
  gtk::smoke::window_created(p->window, p->app);
#endif
  g_signal_connect(p->window.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) gtk::start_up_done();
                   }),
                   nullptr);
  g_signal_connect(p->window.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk::guard_close(p->window);
  gtk::recover_crashed_pages(p->window);
  if (auto setup = run_setup(p->app); !setup) {
    if (setup.error().stage == SetupFailure::Stage::profile) {
      // The dialog runs the event loop: the page goes first, so that none of
      // its calls reaches a command before the state they need exists.
      gtk_widget_destroy(GTK_WIDGET(p->window.view));
      gtk::show_start_failure(p->window.window, setup.error().text);
    }
    stop(setup_failure_line(setup.error()));
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char** argv) {
  // Lives for the whole process and is never destroyed: the process ends
  // with _exit, abandoning the monitor and any running command.
  auto* p = new Program();
  // A web runtime that fails while the window starts is a start-up failure
  // like any other, not a trap.
  gtk::guard_start_up(stop);

  // Prepare the host: the per-run key, the platform services (the open
  // action and the folder dialog among them), the command table.
  auto key = ipc::make_run_key();
  if (!key) stop("nie udało się uruchomić aplikacji vantel: " + key.error());
  host::fill_glib_platform(p->app.platform);
  p->app.platform.pick_folder = [p] { return gtk::pick_folder(p->window.window); };
  ipc::DispatcherConfig dispatch;
  dispatch.origins = {gtk::kAppOrigin};
  dispatch.windows = {p->window_config.label};
  p->app.dispatcher = std::make_unique<ipc::Dispatcher>(*key, dispatch, &p->transport);
  register_commands(p->app);

  // The static description: the window configuration and the bundle index.
  // Here it is a few plain records and a table the site build generated as
  // static data, so it needs no helper thread with a deep stack.
  const assets::Bundle& bundle = assets::embedded_bundle();
  p->window_config.data_dir = p->app.platform.local_data_dir / p->app.settings.app_id;
  p->window_config.start_path = gtk::start_page(p->window_config.data_dir, bundle, p->window_config.start_path);
  p->window_config.page_script = host::page_script({*key, gtk::kIpcEndpoint, gtk::kAppOrigin, "", false, ""});
  p->scheme.app = &p->app;
  p->scheme.transport = &p->transport;
  p->scheme.bundle = &bundle;
  p->scheme.csp = assets::product_csp_settings(gtk::kIpcEndpoint);

#ifdef VANTEL_SMOKEHOST
  if (auto r = gtk::smoke::prepare(p->app, p->scheme, p->window_config, argc, argv); !r)
    stop("vantel-smokehost: " + r.error());
#endif

  // The event loop. The program name is the application id, so that the
  // desktop matches the window to its .desktop entry and icon.
  g_set_prgname(p->app.settings.app_id.c_str());
  g_set_application_name(p->app.settings.product.c_str());
  if (!gtk_init_check(nullptr, nullptr))
    stop("nie udało się uruchomić aplikacji vantel: " + gtk::display_failure_text());
  if (auto runtime = gtk::check_web_runtime(); !runtime)
    stop("nie udało się uruchomić aplikacji vantel: " + runtime.error());
  g_idle_add(start, p);
  gtk_main();
  std::fflush(stdout);
  _exit(0);
}
