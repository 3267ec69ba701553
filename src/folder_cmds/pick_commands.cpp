// folder_pick and folder_root.
#include <filesystem>

#include "files/check_root.h"
#include "files/open_root.h"
#include "files/utf8.h"
#include "folder_cmds/folder_commands.h"
#include "folder_cmds/registry.h"
#include "folder_cmds/worker_frame.h"

namespace vantel::folder_cmds {
namespace {

constexpr const char* kPickClosed = "AbortError: okno wyboru zamknięte";

std::string display_name(const std::string& canonical) {
  std::string name = std::filesystem::path(canonical).filename().string();
  return name.empty() ? canonical : name;
}

// The home folder, the application's own folders (the web view's profile,
// which holds the identity token, and the database's folder) and where this
// machine keeps system folders and drives.
files::RootRules root_rules(const PickServices& services) {
  files::RootRules rules;
  if (!services.platform.home_dir.empty()) rules.home = services.platform.home_dir.string();
  if (!services.settings.app_id.empty())
    for (const auto& base : {services.platform.local_data_dir, services.platform.roaming_data_dir})
      if (!base.empty()) rules.own_folders.push_back((base / services.settings.app_id).string());
  rules.layout = files::current_user_layout();
  return rules;
}

ipc::Outcome folder_pick(const PickServices& services) {
  // The platform shows the dialog on the UI thread and blocks this worker
  // until the user answers; other commands run on the other workers.
  if (!services.platform.pick_folder) return fail(kPickClosed);
  auto answer = services.platform.pick_folder();
  if (!answer) return fail(kPickClosed);
  if (!*answer) return ipc::Value{Json(nullptr)};

  auto canonical = files::check_root(**answer, root_rules(services));
  if (!canonical) return folder_failure(canonical.error());
  if (!files::decode_utf8(*canonical))
    return fail("TypeError: nazwa folderu ma znaki, których aplikacja nie obsługuje");

  std::string name = display_name(*canonical);
  auto id = register_root(services.state.get().get(), *canonical, name);
  if (!id) return fail(id.error());
  Json out = Json::object();
  out["id"] = *id;
  out["name"] = name;
  return ipc::Value{std::move(out)};
}

ipc::Outcome folder_root(AppState* state, ipc::Invocation& inv) {
  auto root = ipc::arg_string(inv, "root");
  if (!root) return fail(root.error());
  auto row = find_root(state, *root);
  if (!row) return fail(row.error());
  Json out = Json::object();
  if (!*row) {
    out["known"] = false;
    out["exists"] = false;
    out["name"] = nullptr;
    return ipc::Value{std::move(out)};
  }
  // Presence only; the acceptance rules are not re-applied. A path that now
  // leads through a link no longer names the granted folder, so it counts
  // as gone, as the folder commands refuse it.
  bool exists = static_cast<bool>(files::open_granted_root((*row)->path));
  out["known"] = true;
  out["exists"] = exists;
  out["name"] = (*row)->name;
  return ipc::Value{std::move(out)};
}

}  // namespace

void register_pick_commands(ipc::Dispatcher& dispatcher, const PickServices& services) {
  ipc::Command pick;
  pick.name = "folder_pick";
  pick.kind = ipc::Kind::async;
  pick.run = [services](ipc::Invocation&) { return run_guarded([&] { return folder_pick(services); }); };
  dispatcher.add(std::move(pick));

  add_guarded(dispatcher, services.state, "folder_root", folder_root);
}

}  // namespace vantel::folder_cmds
