#include "app/app.h"
#include "net/http_client.h"
#include "net/monitor.h"

namespace vantel {

std::string setup_failure_line(const SetupFailure& f) {
  return f.stage == SetupFailure::Stage::client ? "klient HTTP: " + f.text : "Failed to setup app: " + f.text;
}

Status<SetupFailure> run_setup(App& app) {
  auto failed = [](std::string text, SetupFailure::Stage stage = SetupFailure::Stage::setup) {
    return Err<SetupFailure>{SetupFailure{stage, std::move(text)}};
  };
  // 1. The data folder: the roaming-data folder, then the application id.
  if (app.platform.roaming_data_dir.empty()) return failed("nie można ustalić folderu danych użytkownika");
  std::filesystem::path folder = app.platform.roaming_data_dir / app.settings.app_id;

  // 2. The database, migrated, with the app version written.
  auto conn = db::open(folder, app.settings.version);
  if (!conn) return failed(conn.error());

  // 3. The one HTTPS client.
  auto client = net::make_http_client(app.settings, app.client_extras, app.platform.system_proxy);
  if (!client) return failed(client.error(), SetupFailure::Stage::client);

  // 4. The client and the shared state, never replaced afterwards.
  app.client = std::move(client.value());
  app.state = std::make_shared<AppState>(std::move(conn.value()));

  // 5. The connectivity monitor, detached on the worker pool.
  net::start_monitor(*app.dispatcher, app.state, app.client, app.settings.site_origin);
  return Unit{};
}

}  // namespace vantel
