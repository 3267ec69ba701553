// One chat change in one step: the new content's version written whole
// into the file's version folder, then the checked replacement of the file
// (replace_file.h), the displaced file kept beside it, and the folder pruned
// to its newest versions. Doing all of it here, instead of in a dozen calls
// from the page, makes a change cost the same whatever the folder's size,
// and keeps the order every crash relies on: the new content's version is
// on the device before the file is touched.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "files/replace_file.h"

namespace vantel::files {

// Whether `name` has the form of a version id ("0mxx02fck-24d0cd"): nine
// base-36 digits of time, a dash, six hex digits. Ids sort as plain strings
// in time order.
bool is_version_id(std::string_view name);

// The suffix of a deletion marker's file name (the id before it).
inline constexpr std::string_view kMarkerSuffix = ".usuniety";

struct CommitRequest {
  // The target, its content and the expectation; `keep` and `kept` are
  // filled in from the fields below.
  ReplaceRequest replace;
  std::string_view versions;  // the file's version folder, under ".vantel/" (made when missing)
  std::string version_id;     // for the new content
  std::string keep_id;        // for the displaced content; below version_id
  std::size_t keep_count = 20;
  bool make_parents = false;  // the target's missing folders are made
};

struct CommitOutcome {
  ReplaceOutcome replaced;
  // An id not above the folder's newest (another copy of the app, or a
  // clock that ran ahead, wrote a newer one): nothing was done, and
  // `newest` says what the ids must be above.
  bool stale = false;
  std::string newest;        // the newest id in the folder before the step (markers too)
  std::string kept_version;  // the version the displaced content was compared with, if any
};

FolderResult<CommitOutcome> commit_change(std::string_view root, const CommitRequest& req);

}  // namespace vantel::files
