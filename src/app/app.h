// The application record: the platform services, the settings, the
// dispatcher (and through it the host), and the HTTPS client and shared state
// once the setup step has built them. The host owns the one App for the whole
// run; each command module is handed only the parts of it that it uses.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ipc/dispatcher.h"
#include "lib/app_state.h"
#include "lib/platform.h"
#include "lib/settings.h"
#include "net/client_config.h"
#include "net/http_client.h"
#include "util/result.h"

namespace vantel {

struct App {
  Platform platform;
  AppSettings settings = built_in_settings();
  net::ClientExtras client_extras;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
  // Set by the setup step, then never replaced.
  std::shared_ptr<net::HttpClient> client;
  std::shared_ptr<AppState> state;
};

// Registers every application command with the dispatcher.
void register_commands(App& app);

// Why the setup step stopped: the HTTPS client has its own start-up line,
// every other failure is a setup error. A profile folder the program cannot
// write, or a database another copy holds locked, is the user's to fix: the
// window shows its Polish text in a dialog before the program ends.
struct SetupFailure {
  enum class Stage { setup, client, profile } stage = Stage::setup;
  std::string text;
};

// The setup step: data folder, database, HTTPS client, AppState, monitor.
// The first failure ends the step.
Status<SetupFailure> run_setup(App& app);

// The one standard-error line a host writes before exiting with 101.
std::string setup_failure_line(const SetupFailure& failure);

}  // namespace vantel
