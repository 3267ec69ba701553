// The recursive listing of a granted folder in one operation, for pages
// that would otherwise list folder by folder. Every folder is opened
// relative to its parent's descriptor without following a link, and shows
// exactly the entries the single listing shows. Bounded like the page's own
// walk: how deep it goes, how many entries it may meet, which folders it
// passes over; a sub-folder that cannot be read is passed over and reported
// instead of failing the whole walk.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "files/entry_meta.h"
#include "files/folder_error.h"

namespace vantel::files {

struct WalkLimits {
  // A folder met at depth d (the walked folder's own entries are at 0) is
  // entered only when d + 1 < max_depth.
  std::uint32_t max_depth = 8;
  // The walk stops, incomplete, when it meets more entries than this.
  std::uint64_t max_entries = 50000;
  std::vector<std::string> skip_names;  // folders never entered
  bool skip_hidden = true;              // folders whose names begin with "." neither
};

struct WalkEntry {
  std::string path;  // relative to the walked folder
  FolderEntry entry;
  std::uint32_t mtime_ns = 0;  // below the whole milliseconds of entry.mtime
  std::string stamp;           // entry_stamp
};

struct WalkSkip {
  std::string path;  // relative to the walked folder
  std::string reason;
  bool failure = false;  // could not be opened or read (the reason is a rendered folder error)
};

struct WalkResult {
  std::vector<WalkEntry> entries;  // folder by folder, each sorted by name, depth first
  std::vector<WalkSkip> skipped;
  std::uint64_t met = 0;  // entries counted against max_entries
  bool complete = true;   // false when max_entries was exceeded
};

// Takes each entry as the walk meets it instead of `WalkResult::entries`
// collecting them, so a walk of a large tree holds no record per entry.
class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  virtual void entry(std::string_view path, const FolderEntry& entry, const struct stat& st) = 0;
};

// Failures concern the walked folder itself, with the texts of the single
// listing; everything below it is reported in `skipped`. With a visitor,
// `entries` stays empty.
FolderResult<WalkResult> walk_tree(std::string_view root, std::string_view rel, const WalkLimits& limits,
                                   WalkVisitor* visitor = nullptr);

// Reasons given in `skipped` besides rendered folder errors.
inline constexpr std::string_view kSkippedByName = "pominięty";
inline constexpr std::string_view kSkippedTooDeep = "za głęboko";
inline constexpr std::string_view kSkippedOtherFileSystem = "inny system plików (punkt montowania): pominięty";

}  // namespace vantel::files
