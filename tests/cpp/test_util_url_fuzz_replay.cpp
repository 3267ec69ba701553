// Replays the URL fuzzer's checked-in corpus through the same round-trip
// property the fuzzer checks, so that CI (without clang) still guards the
// inputs the fuzzer once found interesting.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "../../fuzz/url_roundtrip.h"

namespace {

TEST(UrlFuzzCorpus, EveryEntryRoundTrips) {
  const std::filesystem::path dir = std::filesystem::path(VANTEL_SOURCE_DIR) / "fuzz" / "corpus" / "fuzz_url";
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream f(entry.path(), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    ++entries;
    EXPECT_EQ(vantel::fuzz::check_url_roundtrip(ss.str()), "") << entry.path().filename();
  }
  EXPECT_GT(entries, 10u);
}

}  // namespace
