/*
 * Flattens a folder entry into JSON, turning its directory flag into one of two words.
 */
#include "folder_cmds/entry_json.h"

namespace vantel::folder_cmds {

Json entry_json(const files::FolderEntry& e) {
  Json j = Json::object();
  j["name"] = e.name;
  j["kind"] = e.directory ? "directory" : "file";
  j["size"] = e.size;
  j["mtime"] = e.mtime;
  return j;
}

}  // namespace vantel::folder_cmds
