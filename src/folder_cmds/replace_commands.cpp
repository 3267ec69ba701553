// folder_replace: the checked replacement (files/replace_file.h) as a
// command. The new content is the raw body; root, path, expectation and the
// places of kept copies travel as headers, as with folder_write.
#include <charconv>

#include "files/commit_change.h"
#include "files/folder_lock.h"
#include "files/folder_texts.h"
#include "files/replace_file.h"
#include "folder_cmds/entry_json.h"
#include "folder_cmds/folder_commands.h"
#include "folder_cmds/registry.h"
#include "folder_cmds/worker_frame.h"
#include "folder_cmds/write_headers.h"

namespace vantel::folder_cmds {
namespace {

// Gives null when nothing stood in the way; answer_of turns that into a JSON null, so the key is
// present in either case.
const char* conflict_name(files::Conflict c) {
  switch (c) {
    case files::Conflict::exists: return "exists";
    case files::Conflict::changed: return "changed";
    case files::Conflict::gone: return "gone";
    case files::Conflict::none: break;
  }
  return nullptr;
}

// The answer of both checked commands: what, if anything, stood in the way,
// the entry now at the path, and where the displaced content was kept.
ipc::Outcome answer_of(const files::ReplaceOutcome& done) {
  Json out = Json::object();
  const char* conflict = conflict_name(done.conflict);
  out["conflict"] = conflict ? Json(conflict) : Json(nullptr);
  out["entry"] = done.entry ? entry_json(*done.entry) : Json(nullptr);
  out["kept"] = done.kept;
  // An empty tag means there is none to report, and the page sees null instead of an empty string.
  out["displaced_tag"] = done.displaced_tag.empty() ? Json(nullptr) : Json(done.displaced_tag);
  return ipc::Value{std::move(out)};
}

// An optional percent-encoded path header: nothing when absent, an error
// text when present but malformed.
Result<std::string> optional_path(const ipc::Invocation& inv, const char* name) {
  auto v = inv.header(name);
  // Callers that need the header must test for an empty string themselves, as folder_commit does
  // for the path.
  if (!v) return std::string();
  // Checked before decoding: characters outside visible ASCII have to arrive percent-encoded, so a
  // raw one is refused here.
  if (!is_visible_ascii(*v)) return fail("TypeError: zła ścieżka");
  auto decoded = decode_path_header(*v);
  if (!decoded) return fail("TypeError: zła ścieżka");
  return std::move(*decoded);
}

// Checks all headers before it looks up the folder, so a malformed call fails without reaching the
// database or the disk. The work itself is done by replace_file; a conflict it reports is a
// successful answer, not an error.
ipc::Outcome folder_replace(AppState* state, ipc::Invocation& inv) {
  if (!inv.raw) return fail("TypeError: treść pliku musi być bajtami");
  auto id = inv.header("x-vantel-root");
  if (!id || !is_visible_ascii(*id)) return fail("TypeError: brak folderu");
  auto encoded = inv.header("x-vantel-path");
  if (!encoded || !is_visible_ascii(*encoded)) return fail("TypeError: brak ścieżki");
  auto rel = decode_path_header(*encoded);
  if (!rel) return fail("TypeError: zła ścieżka");
  auto keep = optional_path(inv, "x-vantel-keep");
  if (!keep) return fail(keep.error());
  auto kept = optional_path(inv, "x-vantel-kept");
  if (!kept) return fail(kept.error());

  files::ReplaceRequest req;
  req.rel = *rel;
  req.content = inv.body;
  req.keep = *keep;
  req.kept = *kept;
  // Without this header the request keeps its default expectation. A star means no file may exist
  // at the path yet; a quoted value such as "abc" is a tag and is stored with its quotes. The size
  // test refuses a lone quote, which would otherwise count as both the opening and the closing
  // one.
  if (auto expect = inv.header("x-vantel-expect")) {
    if (*expect == "*") {
      req.expect = files::Expect::absent;
    } else if (expect->size() >= 2 && expect->front() == '"' && expect->back() == '"' && is_visible_ascii(*expect)) {
      req.expect = files::Expect::tag;
      req.tag = std::string(*expect);
    } else {
      return fail("TypeError: zły warunek zapisu");
    }
  }
  // Any expectation other than absence may displace existing content, so a place to keep it is
  // required before anything is written. With a star there is nothing to displace, and the place
  // may be missing.
  if (req.expect != files::Expect::absent && req.keep.empty())
    return fail("TypeError: brak miejsca na poprzednią treść");

  auto root = lookup_root(state, *id);
  if (!root) return fail(root.error());
  auto done = files::replace_file(*root, req);
  // A failure here is a FolderError that still has to be rendered, unlike the one from
  // lookup_root, which is already text for the page.
  if (!done) return folder_failure(done.error());
  return answer_of(*done);
}

// folder_commit: a whole chat change in one call (files/commit_change.h),
// under the file's cross-process lock when one is named. Headers as for
// folder_replace, with the version folder and the two ids in place of the
// keep spots; a lock held elsewhere answers `busy` and does nothing.
ipc::Outcome folder_commit(AppState* state, ipc::Invocation& inv) {
  // Follows the same order as folder_replace: headers first, then the folder lookup, then the
  // lock, then the commit. Besides errors it has three kinds of answer: busy, stale, or the
  // replacement's record with the kept version added.
  if (!inv.raw) return fail("TypeError: treść pliku musi być bajtami");
  auto id = inv.header("x-vantel-root");
  if (!id || !is_visible_ascii(*id)) return fail("TypeError: brak folderu");
  auto rel = optional_path(inv, "x-vantel-path");
  if (!rel) return fail(rel.error());
  // The shared helper treats a missing path as empty, so this test is what makes the path
  // mandatory.
  if (rel->empty()) return fail("TypeError: brak ścieżki");
  auto versions = optional_path(inv, "x-vantel-versions");
  if (!versions) return fail(versions.error());
  auto lock_name = optional_path(inv, "x-vantel-lock");
  if (!lock_name) return fail(lock_name.error());
  auto version = inv.header("x-vantel-version");
  auto keep_id = inv.header("x-vantel-keep-id");
  auto expect = inv.header("x-vantel-expect");
  // Unlike in folder_replace, the expectation may not be left out here; all three headers are
  // needed.
  if (!version || !keep_id || !expect) return fail("TypeError: zły opis wersji");

  files::CommitRequest req;
  req.replace.rel = *rel;
  req.replace.content = inv.body;
  req.versions = *versions;
  req.version_id = std::string(*version);
  req.keep_id = std::string(*keep_id);
  // Only the exact value 1 turns this on. An absent header compares as an empty optional and gives
  // false.
  req.make_parents = inv.header("x-vantel-parents") == std::optional<std::string_view>("1");
  if (auto prune = inv.header("x-vantel-prune")) {
    auto [end, ec] = std::from_chars(prune->data(), prune->data() + prune->size(), req.keep_count);
    // The whole value must be a number that fits: 12x stops before the end, an oversized number
    // sets ec, and 0 is refused explicitly. Without the header, keep_count stays at its default.
    if (ec != std::errc() || end != prune->data() + prune->size() || req.keep_count == 0)
      return fail("TypeError: zły opis wersji");
  }
  if (*expect == "*") {
    req.replace.expect = files::Expect::absent;
  } else if (expect->size() >= 2 && expect->front() == '"' && expect->back() == '"' && is_visible_ascii(*expect)) {
    req.replace.expect = files::Expect::tag;
    req.replace.tag = std::string(*expect);
  } else {
    return fail("TypeError: zły warunek zapisu");
  }

  auto root = lookup_root(state, *id);
  if (!root) return fail(root.error());
  // Declared outside the block below so that the lock's descriptor lives until the function
  // returns, and so covers commit_change. Inside the block it would be released before the commit
  // began.
  std::optional<files::UniqueFd> held;
  if (!lock_name->empty()) {
    auto taken = files::try_folder_lock(*root, *lock_name);
    if (!taken) return folder_failure(taken.error());
    // Three results are told apart: an error, an empty optional when the lock is held elsewhere,
    // and the descriptor itself. Busy returns before commit_change is called.
    if (!*taken) return ipc::Value{Json{{"busy", true}}};
    held = std::move(**taken);
  }
  auto done = files::commit_change(*root, req);
  if (!done) return folder_failure(done.error());
  // Tested before the replacement's outcome is used; a stale answer carries only the newest
  // version and none of the usual fields.
  if (done->stale) return ipc::Value{Json{{"stale", true}, {"newest", done->newest}}};
  // answer_of returns a Json value on every path, so neither the dereference nor the get can fail.
  // If it ever gains an error result, this line must check for it.
  Json out = std::get<Json>(*answer_of(done->replaced));
  out["kept_version"] = done->kept_version.empty() ? Json(nullptr) : Json(done->kept_version);
  return ipc::Value{std::move(out)};
}

// folder_remove_kept {root, path, expect, keep, kept}: the checked removal.
ipc::Outcome folder_remove_kept(AppState* state, ipc::Invocation& inv) {
  auto id = ipc::arg_string(inv, "root");
  if (!id) return fail(id.error());
  auto rel = ipc::arg_string(inv, "path");
  if (!rel) return fail(rel.error());
  auto expect = ipc::arg_string(inv, "expect");
  if (!expect) return fail(expect.error());
  auto keep = ipc::arg_string(inv, "keep");
  if (!keep) return fail(keep.error());
  std::string kept;
  // Optional: a missing value, or one that is not a string, leaves the place empty instead of
  // failing the call.
  if (inv.args.is_object() && inv.args.contains("kept") && inv.args["kept"].is_string())
    kept = inv.args["kept"].get<std::string>();
  auto root = lookup_root(state, *id);
  if (!root) return fail(root.error());
  files::ReplaceRequest req;
  req.rel = *rel;
  // The expectation is fixed to a tag, so this command cannot ask for a removal without naming the
  // content it expects.
  req.expect = files::Expect::tag;
  req.tag = *expect;
  req.keep = *keep;
  req.kept = kept;
  auto done = files::remove_file_kept(*root, req);
  if (!done) return folder_failure(done.error());
  return answer_of(*done);
}

}  // namespace

void register_replace_commands(ipc::Dispatcher& d, Slot<AppState> state) {
  // The two commands with a raw body supply the text for one over the limit; folder_remove_kept
  // takes plain arguments and needs none.
  add_guarded(d, state, "folder_replace", folder_replace, files::render(files::content_over_limit()));
  add_guarded(d, state, "folder_remove_kept", folder_remove_kept);
  add_guarded(d, state, "folder_commit", folder_commit, files::render(files::content_over_limit()));
}

}  // namespace vantel::folder_cmds
