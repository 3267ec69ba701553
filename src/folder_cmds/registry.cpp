/*
 * Links folder paths to stored identifiers through the shared database. Queries run inside a
 * callback given to db.with, so failure has two layers: an empty outer result means the lock could
 * not be used, while the inner result is the query's own and is passed on unchanged. lookup_root
 * builds on find_root and turns a missing row into an error.
 */
#include "folder_cmds/registry.h"

#include "files/io_failure.h"
#include "files/random_id.h"
#include "lib/clock.h"

namespace vantel::folder_cmds {
namespace {

std::string db_failure(std::string_view text) { return std::string(kDbPrefix) + std::string(text); }

}  // namespace

Result<std::string> register_root(AppState* state, std::string_view canonical_path, std::string_view name) {
  if (!state) return fail(db_failure(kLockUnusable));
  auto outcome = state->db.with([&](db::Connection& conn) -> Result<std::string> {
    auto found = db::find_folder_by_path(conn.get(), canonical_path);
    if (!found) return fail(db_failure(found.error()));
    // A known path keeps its identifier, so one handed out earlier still finds the folder.
    if (*found) {
      auto renamed = db::rename_folder(conn.get(), name, **found);
      if (!renamed) return fail(db_failure(renamed.error()));
      return **found;
    }
    auto id = files::random_uuid_hex();
    if (!id) return fail("NotReadableError: " + files::os_error_text(id.error()));
    auto added = db::add_folder(conn.get(), *id, canonical_path, name, now_seconds());
    if (!added) return fail(db_failure(added.error()));
    return *id;
  });
  if (!outcome) return fail(db_failure(kLockUnusable));
  return std::move(*outcome);
}

Result<std::optional<db::FolderRow>> find_root(AppState* state, std::string_view id) {
  if (!state) return fail(db_failure(kLockUnusable));
  auto outcome = state->db.with([&](db::Connection& conn) -> Result<std::optional<db::FolderRow>> {
    auto row = db::look_up_folder(conn.get(), id);
    if (!row) return fail(db_failure(row.error()));
    return std::move(*row);
  });
  if (!outcome) return fail(db_failure(kLockUnusable));
  return std::move(*outcome);
}

Result<std::string> lookup_root(AppState* state, std::string_view id) {
  auto row = find_root(state, id);
  if (!row) return fail(row.error());
  // The query succeeded but matched no row, so this text carries no database prefix.
  if (!*row) return fail(std::string(kUnknownRoot));
  return std::move((*row)->path);
}

}  // namespace vantel::folder_cmds
