/*
 * Packs a finished batch into one buffer that is read from its end: the last four bytes give the
 * index's size, the index gives each answer's record in batch order, and the lengths in the read
 * records show where the joined bytes divide.
 */
#include "folder_cmds/read_frame.h"

#include <string>
#include <utility>

namespace vantel::folder_cmds {

Json answer_json(const files::ReadAnswer& a) {
  Json j = Json::object();
  switch (a.state) {
    // These two states return early, so their records carry no size, times or stamp.
    case files::ReadState::failed: j["error"] = files::render(a.error); return j;
    case files::ReadState::deferred: j["deferred"] = true; return j;
    case files::ReadState::same: j["same"] = true; break;
    case files::ReadState::lacks: j["lacks"] = true; break;
    case files::ReadState::lines: {
      // Number and byte length of each line, one after another.
      Json lines = Json::array();
      for (const auto& l : a.lines) {
        lines.push_back(l.number);
        lines.push_back(l.length);
      }
      j["lines"] = std::move(lines);
      break;
    }
    case files::ReadState::read:
      j["length"] = a.length;
      j["partial"] = a.partial;
      break;
  }
  j["size"] = a.meta.size;
  j["mtime"] = a.meta.mtime;
  j["mtime_ns"] = a.mtime_ns;
  j["stamp"] = a.stamp;
  return j;
}

std::vector<std::uint8_t> frame_read_batch(files::ReadBatch batch) {
  Json index = Json::array();
  for (const auto& a : batch.answers) index.push_back(answer_json(a));
  std::string text = index.dump();
  std::vector<std::uint8_t> out = std::move(batch.bytes);
  out.insert(out.end(), text.begin(), text.end());
  auto n = static_cast<std::uint32_t>(text.size());
  // Shifting by 0, 8, 16 and 24 bits keeps the order independent of the machine; an index of 300
  // bytes ends in 44, 1, 0, 0.
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(n >> (8 * k)));
  return out;
}

}  // namespace vantel::folder_cmds
