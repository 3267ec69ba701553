// The registry of granted folders (table folder_roots): registering a
// picked folder under a root identifier, and looking an identifier up again
// on every folder command. All access goes through the one `db` lock.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "db/database.h"
#include "lib/app_state.h"
#include "util/result.h"

namespace vantel::folder_cmds {

// Failure texts are ready for the page.
inline constexpr std::string_view kDbPrefix = "NotReadableError: baza aplikacji: ";
inline constexpr std::string_view kLockUnusable = "blokada bazy jest nieużywalna po błędzie innego zadania";
inline constexpr std::string_view kUnknownRoot = "NotFoundError: aplikacja nie zna tego folderu, wskaż go ponownie";

// The identifier of `canonical_path`: the existing one (its display name
// refreshed) or a new one. One lock hold covers select-then-update-or-
// insert, so two picks of one folder cannot both insert.
Result<std::string> register_root(AppState* state, std::string_view canonical_path, std::string_view name);

// The registry row of `id`, or nothing when the identifier is unknown.
Result<std::optional<db::FolderRow>> find_root(AppState* state, std::string_view id);

// The stored path of `id`; an unknown identifier is a NotFoundError text.
Result<std::string> lookup_root(AppState* state, std::string_view id);

}  // namespace vantel::folder_cmds
