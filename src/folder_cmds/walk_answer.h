// The answer of folder_walk: one column per field instead of one record per
// entry, written straight as JSON text while the walk runs (see
// docs/folder-batch.md), so neither the core nor the page builds an object
// for every entry of a large tree.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "files/walk_tree.h"
#include "ipc/call.h"

namespace vantel::folder_cmds {

class WalkAnswer : public files::WalkVisitor {
 public:
  void entry(std::string_view path, const files::FolderEntry& entry, const struct stat& st) override;
  // Put before the paths of the entries that follow (a folder walked on its
  // own but reported from the granted folder).
  void set_prefix(std::string prefix) { prefix_ = std::move(prefix); }
  std::uint64_t count() const { return count_; }
  // The whole answer, once the walk has ended; the columns are given up.
  ipc::Bytes finish(const files::WalkResult& walked);

 private:
  std::string paths_, kinds_, sizes_, mtimes_, mtime_ns_, stamps_;
  std::uint64_t count_ = 0;
  std::string prefix_;
};

}  // namespace vantel::folder_cmds
