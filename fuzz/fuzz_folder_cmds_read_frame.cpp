// The batched read and its framing on arbitrary requests over a small
// tree (text, binary, empty, a link, a folder): never crashes, and the
// answer always parses the way the page reads it: the last four bytes give
// the index length, the index is a JSON array with one record per request,
// the read records' lengths add up to the bytes before the index, in order,
// and no record carries bytes without being a read.
//
// Input: the first 8 bytes choose the options (max_bytes, binary_probe,
// batch_bytes, the texts searched for), the rest is the path list, one per
// line.
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "check.h"
#include "files/read_many.h"
#include "files/text_filter.h"
#include "folder_cmds/read_frame.h"
#include "util/json.h"

namespace fs = std::filesystem;

namespace {

const std::string& tree_root() {
  static const std::string root = [] {
    char tmpl[] = "/tmp/vantel-fuzz-frame-XXXXXX";
    fs::path base = fs::canonical(::mkdtemp(tmpl));
    fs::create_directories(base / "root/dir");
    std::ofstream(base / "root/a.md") << "# Notatki\nzażółć gęślą jaźń\n";
    std::ofstream(base / "root/dir/b.txt") << std::string(5000, 'x') << "needle" << std::string(5000, 'y');
    std::ofstream(base / "root/empty.txt");
    std::string binary = "PNG";
    binary += '\0';
    binary += "\x89\xff data";
    std::ofstream(base / "root/c.bin", std::ios::binary) << binary;
    fs::create_symlink(base / "root/a.md", base / "root/link.md");
    return (base / "root").string();
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 8) return 0;
  vantel::files::ReadOptions options;
  if (data[0] & 1) options.max_bytes = data[1] * 64u;
  if (data[0] & 2) options.binary_probe = data[2] * 16u;
  if (data[0] & 4) options.batch_bytes = data[3] * 128u;
  if (data[0] & 8) {
    static const char* const kNeedles[] = {"needle", "", "GĘŚLĄ", "zzz"};
    vantel::files::TextFilter filter;
    for (int k = 0; k < 4; ++k)
      if (data[4] & (1 << k)) filter.any_of.emplace_back(kNeedles[k]);
    filter.ignore_case = (data[4] & 16) != 0;
    options.must_contain = std::move(filter);
  }
  std::vector<vantel::files::ReadRequest> requests;
  std::string_view rest(reinterpret_cast<const char*>(data + 8), size - 8);
  while (!rest.empty() && requests.size() < 32) {
    auto end = rest.find('\n');
    requests.push_back({std::string(rest.substr(0, end)), std::nullopt});
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }

  auto frame = vantel::folder_cmds::frame_read_batch(vantel::files::read_many(tree_root(), requests, options));
  FUZZ_CHECK(frame.size() >= 4);
  std::uint32_t index_length = 0;
  for (int k = 0; k < 4; ++k) index_length |= std::uint32_t{frame[frame.size() - 4 + k]} << (8 * k);
  FUZZ_CHECK(index_length <= frame.size() - 4);
  std::size_t bytes_end = frame.size() - 4 - index_length;
  auto index =
      vantel::Json::parse(frame.begin() + static_cast<std::ptrdiff_t>(bytes_end), frame.end() - 4, nullptr, false);
  FUZZ_CHECK(!index.is_discarded() && index.is_array());
  FUZZ_CHECK(index.size() == requests.size());
  std::size_t offset = 0;
  for (const auto& record : index) {
    FUZZ_CHECK(record.is_object());
    if (record.contains("length")) {
      FUZZ_CHECK(!record.contains("error") && !record.contains("deferred") && !record.contains("same") &&
                 !record.contains("lacks"));
      std::size_t length = record["length"].get<std::size_t>();
      FUZZ_CHECK(length <= record["size"].get<std::size_t>());
      if (!record["partial"].get<bool>()) FUZZ_CHECK(length == record["size"].get<std::size_t>());
      offset += length;
    }
  }
  FUZZ_CHECK(offset == bytes_end);
  return 0;
}
