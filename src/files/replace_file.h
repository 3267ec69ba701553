// The checked replacement: the check of what a file holds and its
// replacement are one step, and whatever was displaced is kept, so a save by
// another program that lands at any moment is either the file's content
// afterwards or a kept copy, and a lost race is reported, never silent.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/entry_meta.h"
#include "files/folder_error.h"

namespace vantel::files {

enum class Expect {
  any,     // replace whatever is there (still keeping it)
  absent,  // create only: an existing file is a conflict
  tag,     // the file must hold the content of `tag` (content_tag.h)
};

enum class Conflict {
  none,
  exists,   // Expect::absent, and a file is there
  changed,  // the file did not hold what was expected, or changed meanwhile
  gone,     // Expect::tag, and no file is there
};

struct ReplaceRequest {
  std::string_view rel;
  std::span<const std::uint8_t> content;
  Expect expect = Expect::any;
  std::string tag;
  // Where the displaced file is kept (a path whose folder exists and where
  // nothing is yet); needed unless `expect` is `absent`.
  std::string_view keep;
  // A file that already holds the expected old content (the newest kept
  // version): a displaced file equal to it, that no one else holds open, is
  // not kept a second time.
  std::string_view kept;
};

struct ReplaceOutcome {
  Conflict conflict = Conflict::none;
  // The file as the step left it: the new content, or on a conflict what
  // the other program put there (nothing when no file is there).
  std::optional<FolderEntry> entry;
  bool kept = false;          // a file now sits at `keep`
  std::string displaced_tag;  // the tag of what the target held, if anything
};

FolderResult<ReplaceOutcome> replace_file(std::string_view root, const ReplaceRequest& req);

// The checked removal: the file is moved aside in one step and kept (at
// `keep`, unless it equals `kept` and no one holds it); when it was not
// what `tag` describes it goes back (Conflict::changed; a file made at
// the name meanwhile stays, and the moved one is kept). `content` and
// `expect` of the request are not used: a removal always expects `tag`.
FolderResult<ReplaceOutcome> remove_file_kept(std::string_view root, const ReplaceRequest& req);

}  // namespace vantel::files
