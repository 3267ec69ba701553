/*
 * Grows six text columns in step, so the same position in each describes the same entry, and joins
 * them into one JSON object at the end. entry runs once per reported entry; finish takes the
 * totals and skipped paths from the walk's result and empties the columns, so it belongs after the
 * last entry.
 */
#include "folder_cmds/walk_answer.h"

#include "files/entry_stamp.h"
#include "util/json_text.h"

namespace vantel::folder_cmds {

void WalkAnswer::entry(std::string_view path, const files::FolderEntry& e, const struct stat& st) {
  // Separators go before every entry but the first. Files a and b of 3 and 5 bytes give sizes 3,5
  // and kinds ff, which needs no commas at one letter each.
  if (count_++ > 0) {
    paths_.push_back(',');
    sizes_.push_back(',');
    mtimes_.push_back(',');
    mtime_ns_.push_back(',');
    stamps_.push_back(',');
  }
  if (prefix_.empty()) {
    append_json_string(paths_, path);
  } else {
    std::string full = prefix_;
    full.push_back('/');
    full += path;
    append_json_string(paths_, full);
  }
  kinds_.push_back(e.directory ? 'd' : 'f');
  append_json_number(sizes_, static_cast<std::int64_t>(e.size));
  append_json_number(mtimes_, static_cast<std::int64_t>(e.mtime));
  append_json_number(mtime_ns_, files::mtime_sub_ms_ns(st));
  stamps_.push_back('"');
  files::append_entry_stamp(stamps_, st);  // hex digits, dots and dashes only
  stamps_.push_back('"');
}

ipc::Bytes WalkAnswer::finish(const files::WalkResult& walked) {
  // What follows the columns is small; it is written first so that the
  // answer is put together once, in the buffer that is sent, with no copy
  // of the whole text.
  std::string tail = ",\"skipped\":[";
  bool first = true;
  for (const auto& s : walked.skipped) {
    if (!first) tail.push_back(',');
    first = false;
    tail += "{\"path\":";
    append_json_string(tail, s.path);
    tail += ",\"reason\":";
    append_json_string(tail, s.reason);
    if (s.failure) tail += ",\"failure\":true";
    tail.push_back('}');
  }
  tail += "],\"met\":";
  append_json_number(tail, static_cast<std::int64_t>(walked.met));
  tail += walked.complete ? ",\"complete\":true}" : ",\"complete\":false}";

  ipc::Bytes out;
  // The keys, brackets and quotes added below take 71 bytes, so 128 spare bytes keep the buffer
  // from growing again.
  out.reserve(paths_.size() + kinds_.size() + sizes_.size() + mtimes_.size() + mtime_ns_.size() + stamps_.size() +
              tail.size() + 128);
  auto put = [&](std::string_view text) { out.insert(out.end(), text.begin(), text.end()); };
  auto column = [&](std::string_view key, std::string& text, bool array) {
    put(key);
    out.push_back(array ? '[' : '"');
    put(text);
    out.push_back(array ? ']' : '"');
    // Swapping with an empty string frees the column's memory as soon as it is copied, where clear
    // would usually keep it.
    std::string().swap(text);
  };
  out.push_back('{');
  column("\"paths\":", paths_, true);
  column(",\"kinds\":", kinds_, false);
  column(",\"sizes\":", sizes_, true);
  column(",\"mtimes\":", mtimes_, true);
  column(",\"mtime_ns\":", mtime_ns_, true);
  column(",\"stamps\":", stamps_, true);
  put(tail);
  return out;
}

}  // namespace vantel::folder_cmds
