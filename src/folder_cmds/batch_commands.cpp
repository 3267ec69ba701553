// folder_walk and folder_read_many: the recursive listing and the batched
// read, for pages that would otherwise spend one call per folder or file.
// Both take the root and path arguments of the single commands, look the
// root up the same way and answer every entry as the single commands would.
#include "files/read_many.h"
#include "files/walk_tree.h"
#include "folder_cmds/entry_json.h"
#include "folder_cmds/folder_commands.h"
#include "folder_cmds/read_frame.h"
#include "folder_cmds/registry.h"
#include "folder_cmds/walk_answer.h"
#include "folder_cmds/worker_frame.h"

namespace vantel::folder_cmds {
namespace {

// Optional arguments; a missing key or null leaves the default in place.
Status<> optional_u32(const ipc::Invocation& inv, const char* name, std::uint64_t& into) {
  // Two layers to unwrap: a failed `v` means the argument was given but unusable, an empty `*v`
  // that it was left out. In both cases `into` keeps what the caller stored, so callers preload it
  // with their default.
  auto v = ipc::arg_optional_u32(inv, name);
  if (!v) return fail(v.error());
  if (*v) into = **v;
  return ok_status();
}

// Reads an array of strings. With `nulls` a null element becomes an empty optional and keeps its
// position, so a list can be matched to another by index. Without it a null is refused, so every
// element of a returned list holds a string and callers may dereference it untested.
Result<std::vector<std::optional<std::string>>> string_list(const ipc::Invocation& inv, const char* name, bool required,
                                                            bool nulls) {
  std::vector<std::optional<std::string>> out;
  auto it = inv.args.find(name);
  // `required` concerns only a missing or null key; an empty array passes either way.
  if (it == inv.args.end() || it->is_null()) {
    if (required) return fail(ipc::invalid_args(inv.command, name, std::string("missing required key ") + name));
    return out;
  }
  if (!it->is_array()) return fail(ipc::invalid_args(inv.command, name, "invalid type, expected a sequence"));
  for (const auto& v : *it) {
    if (v.is_string())
      out.emplace_back(v.get<std::string>());
    else if (nulls && v.is_null())
      out.emplace_back();
    else
      return fail(ipc::invalid_args(inv.command, name, "invalid type, expected a sequence of strings"));
  }
  return out;
}

// `must_contain`: one text or a list of texts of which a file must hold at
// least one; `ignore_case`: compared under case folding.
Result<std::optional<files::TextFilter>> text_filter(const ipc::Invocation& inv) {
  auto it = inv.args.find("must_contain");
  // No filter at all, which is different from a filter with an empty `any_of`: line_search accepts
  // only the presence of a filter.
  if (it == inv.args.end() || it->is_null()) return std::optional<files::TextFilter>{};
  files::TextFilter filter;
  if (it->is_string()) {
    filter.any_of.push_back(it->get<std::string>());
  } else if (it->is_array()) {
    auto texts = string_list(inv, "must_contain", true, false);
    if (!texts) return fail(texts.error());
    for (auto& t : *texts) filter.any_of.push_back(std::move(*t));
  } else {
    return fail(
        ipc::invalid_args(inv.command, "must_contain", "invalid type, expected a string or a sequence of strings"));
  }
  // Looked at only once must_contain is known to be there; without a filter the key is ignored,
  // even if its type is wrong.
  if (auto ic = inv.args.find("ignore_case"); ic != inv.args.end() && !ic->is_null()) {
    auto v = ipc::arg_bool(inv, "ignore_case");
    if (!v) return fail(v.error());
    filter.ignore_case = *v;
  }
  return std::optional<files::TextFilter>{std::move(filter)};
}

// `lines`: "literal" (the lines holding the one text of `must_contain`, cut
// after `line_units` UTF-16 units, at most `max_lines` of a file) or
// "candidates" (whole lines holding one of its texts).
Result<std::optional<files::LineSearch>> line_search(const ipc::Invocation& inv, bool filtered) {
  auto it = inv.args.find("lines");
  if (it == inv.args.end() || it->is_null()) return std::optional<files::LineSearch>{};
  files::LineSearch search;
  if (it->is_string() && it->get<std::string>() == "literal")
    search.mode = files::LineMode::literal;
  else if (it->is_string() && it->get<std::string>() == "candidates")
    search.mode = files::LineMode::candidates;
  else
    return fail(ipc::invalid_args(inv.command, "lines", "expected \"literal\" or \"candidates\""));
  // Must come before the literal check below, which dereferences the must_contain iterator without
  // testing it. `filtered` is true only when text_filter found that key in the same arguments.
  if (!filtered) return fail(ipc::invalid_args(inv.command, "lines", "needs must_contain"));
  // A literal search takes "a" or ["a"], but refuses ["a", "b"] and []; candidates accepts any of
  // them.
  if (search.mode == files::LineMode::literal) {
    auto m = inv.args.find("must_contain");
    if (!m->is_string() && !(m->is_array() && m->size() == 1))
      return fail(ipc::invalid_args(inv.command, "lines", "a literal search needs one text in must_contain"));
  }
  // Both limits start at 0, so a key left out reaches the search as 0 and not as an error.
  std::uint64_t most = 0;
  if (auto ok = optional_u32(inv, "max_lines", most); !ok) return fail(ok.error());
  search.max_lines = static_cast<std::uint32_t>(most);
  std::uint64_t units = 0;
  if (auto ok = optional_u32(inv, "line_units", units); !ok) return fail(ok.error());
  search.line_units = static_cast<std::uint32_t>(units);
  return std::optional<files::LineSearch>{search};
}

// Checks every argument before looking up the root, so a malformed call is reported as such even
// when the root is unknown too.
ipc::Outcome folder_walk(AppState* state, ipc::Invocation& inv) {
  auto id = ipc::arg_string(inv, "root");
  if (!id) return fail(id.error());
  auto rel = ipc::arg_string(inv, "path");
  if (!rel) return fail(rel.error());
  files::WalkLimits limits;
  // optional_u32 writes 64 bits and max_depth has 32, hence the detour through a local that starts
  // at the default. With max_depth 1 the folder's own entries are listed and no sub-folder is
  // entered, as 0 + 1 >= 1; 0 gives the same result.
  std::uint64_t depth = limits.max_depth;
  if (auto ok = optional_u32(inv, "max_depth", depth); !ok) return fail(ok.error());
  limits.max_depth = static_cast<std::uint32_t>(depth);
  if (auto ok = optional_u32(inv, "max_entries", limits.max_entries); !ok) return fail(ok.error());
  auto skip = string_list(inv, "skip_names", false, false);
  if (!skip) return fail(skip.error());
  for (auto& s : *skip) limits.skip_names.push_back(std::move(*s));
  if (auto it = inv.args.find("skip_hidden"); it != inv.args.end() && !it->is_null()) {
    auto v = ipc::arg_bool(inv, "skip_hidden");
    if (!v) return fail(v.error());
    limits.skip_hidden = *v;
  }
  auto root = lookup_root(state, *id);
  if (!root) return fail(root.error());

  // The answer is also the visitor: walk_tree hands it each entry as it is met and leaves
  // `entries` empty, so `finish` receives only the skipped paths, the count and the completeness
  // flag.
  WalkAnswer answer;
  auto walked = files::walk_tree(*root, *rel, limits, &answer);
  // Only a failure of the walked folder itself ends up here. Unreadable sub-folders and a walk cut
  // off by max_entries still count as success and are told in the result.
  if (!walked) return folder_failure(walked.error());
  return ipc::Value{answer.finish(*walked)};
}

// The answer is one raw body, framed by frame_read_batch.
ipc::Outcome folder_read_many(AppState* state, ipc::Invocation& inv) {
  auto id = ipc::arg_string(inv, "root");
  if (!id) return fail(id.error());
  auto paths = string_list(inv, "paths", true, false);
  if (!paths) return fail(paths.error());
  // Nulls are allowed here, for a path that has no stamp; paths themselves may not be null.
  auto stamps = string_list(inv, "stamps", false, true);
  if (!stamps) return fail(stamps.error());
  // Stamps pair with paths by index, so three paths need three stamps, for instance one text and
  // two nulls. The request loop below indexes `stamps` by path position and would read past its
  // end without this check. An empty list counts as no stamps given.
  if (!stamps->empty() && stamps->size() != paths->size())
    return fail(ipc::invalid_args(inv.command, "stamps", "one entry per path expected"));
  files::ReadOptions options;
  auto cap = ipc::arg_optional_u32(inv, "max_bytes");
  if (!cap) return fail(cap.error());
  if (*cap) options.max_bytes = **cap;
  std::uint64_t probe = 0;
  if (auto ok = optional_u32(inv, "binary_probe", probe); !ok) return fail(ok.error());
  options.binary_probe = static_cast<std::uint32_t>(probe);
  if (auto ok = optional_u32(inv, "batch_bytes", options.batch_bytes); !ok) return fail(ok.error());
  // The filter has to be settled before `lines`, because line_search is told whether one exists.
  if (auto filter = text_filter(inv); !filter)
    return fail(filter.error());
  else
    options.must_contain = std::move(*filter);
  if (auto lines = line_search(inv, options.must_contain.has_value()); !lines)
    return fail(lines.error());
  else
    options.lines = *lines;
  auto root = lookup_root(state, *id);
  if (!root) return fail(root.error());

  // Paths are moved out of the argument list, so from here on only its size may be used.
  std::vector<files::ReadRequest> requests;
  requests.reserve(paths->size());
  for (std::size_t i = 0; i < paths->size(); ++i)
    requests.push_back({std::move(*(*paths)[i]), stamps->empty() ? std::nullopt : (*stamps)[i]});
  auto batch = files::read_many(*root, requests, options);

  return ipc::Value{frame_read_batch(std::move(batch))};
}

}  // namespace

void register_batch_commands(ipc::Dispatcher& d, Slot<AppState> state, const Platform& platform) {
  // Holds a reference to the caller's Platform, which must therefore outlive the registered
  // commands. The hook may be unset, so it is tested at each call.
  auto release = [&platform] {
    if (platform.release_memory) platform.release_memory();
  };
  add_guarded(d, state, "folder_walk", folder_walk, {}, release, ipc::Lane::walk);
  add_guarded(d, state, "folder_read_many", folder_read_many, {}, release, ipc::Lane::walk);
}

}  // namespace vantel::folder_cmds
