// Everything a command needs to reach: the platform services, the settings,
// the dispatcher (and through it the host), and the shared state once the
// setup step has built it. The host owns the one App for the whole run.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "ipc/dispatcher.h"
#include "lib/app_state.h"
#include "lib/platform.h"
#include "lib/settings.h"

namespace vantel {

// Extra options only the test harness sets for the HTTPS client.
struct ClientExtras {
  std::string ca_file;                  // PEM of extra trusted CAs
  std::vector<std::string> connect_to;  // "HOST:PORT:CONNECT-HOST:CONNECT-PORT"
};

struct App {
  Platform platform;
  AppSettings settings = built_in_settings();
  ClientExtras client_extras;
  std::unique_ptr<ipc::Dispatcher> dispatcher;
  std::shared_ptr<AppState> state;  // set by the setup step, then never replaced
  // The running folder watches (folder_cmds), stopped before anything they
  // report through is gone.
  std::shared_ptr<void> folder_watches;
};

// Registers every application command with the dispatcher.
void register_commands(App& app);

// Why the setup step stopped: the HTTPS client has its own start-up line,
// every other failure is a setup error.
struct SetupFailure {
  enum class Stage { setup, client } stage = Stage::setup;
  std::string text;
};

// The setup step: data folder, database, HTTPS client, AppState, monitor.
// The first failure ends the step.
Status<SetupFailure> run_setup(App& app);

// The one standard-error line a host writes before exiting with 101.
std::string setup_failure_line(const SetupFailure& failure);

}  // namespace vantel
