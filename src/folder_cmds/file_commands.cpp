// The seven operations inside a granted folder, as commands: arguments,
// the root lookup, the operation, and its result as the page receives it.
#include "files/file_ops.h"
#include "files/folder_texts.h"
#include "folder_cmds/entry_json.h"
#include "folder_cmds/folder_commands.h"
#include "folder_cmds/registry.h"
#include "folder_cmds/worker_frame.h"
#include "folder_cmds/write_headers.h"

namespace vantel::folder_cmds {
namespace {

// Owns both strings, so it stays valid independently of the invocation and the lookup result.
struct Target {
  std::string root;  // the stored absolute path
  std::string path;  // relative, as the page sent it
};

// Arguments `root` and `path`, then the root lookup.
Result<Target> target_of(AppState* state, const ipc::Invocation& inv) {
  // The `root` argument is an id; the absolute path comes from lookup_root, not from the page.
  // Both arguments are checked before the lookup.
  auto id = ipc::arg_string(inv, "root");
  if (!id) return fail(id.error());
  auto rel = ipc::arg_string(inv, "path");
  if (!rel) return fail(rel.error());
  auto root = lookup_root(state, *id);
  if (!root) return fail(root.error());
  return Target{std::move(*root), std::move(*rel)};
}

ipc::Outcome folder_list(AppState* state, ipc::Invocation& inv) {
  auto t = target_of(state, inv);
  if (!t) return fail(t.error());
  auto entries = files::list_folder(t->root, t->path);
  // Argument and lookup errors go out through `fail`, errors of the file operation through
  // `folder_failure`; the handlers below keep this split.
  if (!entries) return folder_failure(entries.error());
  // Made an array up front, so an empty folder answers [] and not null.
  Json out = Json::array();
  for (const auto& e : *entries) out.push_back(entry_json(e));
  return ipc::Value{std::move(out)};
}

ipc::Outcome folder_stat(AppState* state, ipc::Invocation& inv) {
  auto t = target_of(state, inv);
  if (!t) return fail(t.error());
  auto entry = files::stat_entry(t->root, t->path);
  if (!entry) return folder_failure(entry.error());
  // A successful result may still be empty; the page then receives null instead of an error.
  return ipc::Value{*entry ? entry_json(**entry) : Json(nullptr)};
}

ipc::Outcome folder_read(AppState* state, ipc::Invocation& inv) {
  auto t = target_of(state, inv);
  if (!t) return fail(t.error());
  auto bytes = files::read_file(t->root, t->path);
  if (!bytes) return folder_failure(bytes.error());
  // Handed on as bytes, not built into JSON, and moved because a file can be large.
  return ipc::Value{std::move(*bytes)};
}

// The request body is the file's content, so root and path travel in headers and target_of cannot
// be used. The path is encoded because header text is limited to visible ASCII here; it is decoded
// only after that check.
ipc::Outcome folder_write(AppState* state, ipc::Invocation& inv) {
  if (!inv.raw) return fail("TypeError: treść pliku musi być bajtami");
  auto id = inv.header("x-vantel-root");
  if (!id || !is_visible_ascii(*id)) return fail("TypeError: brak folderu");
  auto encoded = inv.header("x-vantel-path");
  if (!encoded || !is_visible_ascii(*encoded)) return fail("TypeError: brak ścieżki");
  auto rel = decode_path_header(*encoded);
  if (!rel) return fail("TypeError: zła ścieżka");
  auto root = lookup_root(state, *id);
  if (!root) return fail(root.error());
  auto entry = files::write_file(*root, *rel, inv.body);
  if (!entry) return folder_failure(entry.error());
  // write_file queries the entry again after its rename, so the page gets the new size and mtime
  // without a folder_stat.
  return ipc::Value{entry_json(*entry)};
}

ipc::Outcome folder_mkdir(AppState* state, ipc::Invocation& inv) {
  auto t = target_of(state, inv);
  if (!t) return fail(t.error());
  auto made = files::make_folder(t->root, t->path);
  if (!made) return folder_failure(made.error());
  return ipc::Value{Json(nullptr)};
}

ipc::Outcome folder_create_file(AppState* state, ipc::Invocation& inv) {
  auto t = target_of(state, inv);
  if (!t) return fail(t.error());
  auto entry = files::create_file(t->root, t->path);
  if (!entry) return folder_failure(entry.error());
  return ipc::Value{entry_json(*entry)};
}

// Reads its arguments itself instead of calling target_of, so that `recursive` is also checked
// before the root lookup. No default is filled in for it: when it cannot be read, nothing is
// removed.
ipc::Outcome folder_remove(AppState* state, ipc::Invocation& inv) {
  auto id = ipc::arg_string(inv, "root");
  if (!id) return fail(id.error());
  auto rel = ipc::arg_string(inv, "path");
  if (!rel) return fail(rel.error());
  auto recursive = ipc::arg_bool(inv, "recursive");
  if (!recursive) return fail(recursive.error());
  auto root = lookup_root(state, *id);
  if (!root) return fail(root.error());
  auto removed = files::remove_entry(*root, *rel, *recursive);
  if (!removed) return folder_failure(removed.error());
  return ipc::Value{Json(nullptr)};
}

}  // namespace

// Only folder_write takes its content as a request body, so it alone passes a text for one that is
// too large; the other six rely on the defaults of add_guarded.
void register_file_commands(ipc::Dispatcher& d, Slot<AppState> state) {
  add_guarded(d, state, "folder_list", folder_list);
  add_guarded(d, state, "folder_stat", folder_stat);
  add_guarded(d, state, "folder_read", folder_read);
  // A body too large for the channel is also far over the file limit: the
  // page gets the same text as for any file over it.
  add_guarded(d, state, "folder_write", folder_write, files::render(files::content_over_limit()));
  add_guarded(d, state, "folder_mkdir", folder_mkdir);
  add_guarded(d, state, "folder_create_file", folder_create_file);
  add_guarded(d, state, "folder_remove", folder_remove);
}

}  // namespace vantel::folder_cmds
