// The framing of a batched read's one raw answer: every read file's bytes
// one after another, then the index (a JSON array with one record per
// requested path), then the index's length in bytes as four bytes, least
// significant first. See docs/folder-batch.md.
#pragma once
#include <cstdint>
#include <vector>

#include "files/read_many.h"
#include "util/json.h"

namespace vantel::folder_cmds {

// The index record of one answer.
Json answer_json(const files::ReadAnswer& a);

// The whole answer for `batch`, its bytes moved in.
std::vector<std::uint8_t> frame_read_batch(files::ReadBatch batch);

}  // namespace vantel::folder_cmds
