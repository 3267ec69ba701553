#include "folder_cmds/walk_answer.h"

#include "files/entry_stamp.h"
#include "util/json_text.h"

namespace vantel::folder_cmds {

void WalkAnswer::entry(std::string_view path, const files::FolderEntry& e, const struct stat& st) {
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
  stamps_ += files::entry_stamp(st);  // hex digits, dots and dashes only
  stamps_.push_back('"');
}

std::string WalkAnswer::finish(const files::WalkResult& walked) {
  std::string out;
  out.reserve(paths_.size() + kinds_.size() + sizes_.size() + mtimes_.size() + mtime_ns_.size() + stamps_.size() + 256);
  auto column = [&](const char* key, std::string& text, bool array) {
    out += key;
    out.push_back(array ? '[' : '"');
    out += text;
    out.push_back(array ? ']' : '"');
    std::string().swap(text);
  };
  out += '{';
  column("\"paths\":", paths_, true);
  column(",\"kinds\":", kinds_, false);
  column(",\"sizes\":", sizes_, true);
  column(",\"mtimes\":", mtimes_, true);
  column(",\"mtime_ns\":", mtime_ns_, true);
  column(",\"stamps\":", stamps_, true);
  out += ",\"skipped\":[";
  bool first = true;
  for (const auto& s : walked.skipped) {
    if (!first) out.push_back(',');
    first = false;
    out += "{\"path\":";
    append_json_string(out, s.path);
    out += ",\"reason\":";
    append_json_string(out, s.reason);
    if (s.failure) out += ",\"failure\":true";
    out.push_back('}');
  }
  out += "],\"met\":";
  append_json_number(out, static_cast<std::int64_t>(walked.met));
  out += walked.complete ? ",\"complete\":true}" : ",\"complete\":false}";
  return out;
}

}  // namespace vantel::folder_cmds
