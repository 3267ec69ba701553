#include <cstdio>
#include <ctime>

#include "app/app.h"
#include "commands/downloads_write.h"
#include "db/profile.h"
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

  // 2. The database, migrated, with the app version written; a damaged one
  // set aside and made anew.
  auto profile = db::open_profile(folder, app.settings.version, static_cast<std::int64_t>(std::time(nullptr)));
  if (!profile) {
    using Kind = db::ProfileFailure::Kind;
    const auto& f = profile.error();
    return failed(f.text, f.kind == Kind::other ? SetupFailure::Stage::setup : SetupFailure::Stage::profile);
  }
  if (!profile->set_aside.empty())
    std::fprintf(stderr, "vantel: damaged database set aside as %s, a new one made\n", profile->set_aside.c_str());

  // 3. The one HTTPS client.
  auto client = net::make_http_client(app.settings, app.client_extras, app.platform.system_proxy);
  if (!client) return failed(client.error(), SetupFailure::Stage::client);

  // 4. The client and the shared state, never replaced afterwards.
  app.client = std::move(client.value());
  app.state = std::make_shared<AppState>(std::move(profile->conn));

  // Partial downloads a killed run left in the Downloads folder go.
  if (app.platform.downloads_dir) {
    if (auto dir = app.platform.downloads_dir()) (void)downloads::remove_partial_downloads(*dir);
  }

  // 5. The connectivity monitor, detached on the worker pool.
  net::start_monitor(*app.dispatcher, app.state, app.client, app.settings.site_origin);
  return Unit{};
}

}  // namespace vantel
