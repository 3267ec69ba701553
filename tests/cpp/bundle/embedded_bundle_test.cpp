// The bundle as the program carries it: the generated index and the blob
// embedded by .incbin must agree, entry by entry, with what the site build
// wrote, and the start page must come out with the desktop contract.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "assets/brotli.h"
#include "assets/serve.h"
#include "util/json.h"

namespace va = vantel::assets;

TEST(EmbeddedBundle, EveryEntryDecompressesToItsBuiltSize) {
  std::ifstream in(VANTEL_BUNDLE_INDEX);
  ASSERT_TRUE(in) << VANTEL_BUNDLE_INDEX;
  vantel::Json index = vantel::Json::parse(in);
  const va::Bundle& bundle = va::embedded_bundle();
  ASSERT_EQ(bundle.files.size(), index["files"].size());
  for (const auto& f : index["files"]) {
    std::string path = f["path"];
    SCOPED_TRACE(path);
    auto it = bundle.files.find(path);
    ASSERT_NE(it, bundle.files.end());
    EXPECT_EQ(it->second.size(), f["size"].get<std::size_t>());
    auto plain = va::brotli_decompress(it->second);
    ASSERT_TRUE(plain.ok()) << plain.error();
    EXPECT_EQ(plain->size(), f["plain_size"].get<std::size_t>());
  }
  for (const auto& [page, hashes] : index["script_hashes"].items()) {
    auto it = bundle.script_hashes.find(page);
    ASSERT_NE(it, bundle.script_hashes.end()) << page;
    EXPECT_EQ(it->second, hashes.get<std::vector<std::string>>());
  }
}

TEST(EmbeddedBundle, StartPageLoadsTheDesktopFilesFirst) {
  va::AssetResponse r =
      va::serve_asset(va::embedded_bundle(), "/konto/", va::product_csp_settings("ipc://localhost"), "bm9uY2U=");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.served_path, "/konto/index.html");
  EXPECT_EQ(r.content_type, "text/html");
  std::string html(r.body.begin(), r.body.end());
  EXPECT_NE(html.find("<meta charset=\"utf-8\">"
                      "<link rel=\"stylesheet\" href=\"/__desktop/desktop.css\">"
                      "<script src=\"/__desktop/bridge.js\"></script>"
                      "<script type=\"module\" src=\"/__desktop/folder.js\"></script>"),
            std::string::npos);
  EXPECT_NE(html.find("<section id=\"logowanie\""), std::string::npos);
}
