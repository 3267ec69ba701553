/*
 * Checks how a bundle of brotli-packed site files is served. TestSite packs readable texts into a
 * bundle, `serve_asset` is asked for a request path, and the answer's status, resolved path,
 * content type, headers and unpacked body are compared with the site's own texts. Further tests
 * feed it empty and damaged bundles and a large entry. The last two cover the nonce and the place
 * where the host's script enters a page, both by calling the asset code directly.
 */
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assets/serve.h"

namespace va = vantel::assets;

namespace {

// One-shot compression: `size` goes in as the room in `out` and comes back as the length actually
// written, so the vector has to be cut to it before use. Without the resize the entry would carry
// unused bytes after the end of the stream.
std::vector<std::uint8_t> brotli(std::string_view text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// The explicit length is needed because the text holds NUL bytes; built from the bare literal, the
// string would end after the first eight bytes. The count is 8 bytes of signature, 4 of length and
// 4 of chunk name, so 16.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

// A small site: the pages the fallbacks lead to, plus files whose bytes and
// names disagree.
struct TestSite {
  std::vector<std::pair<std::string, std::string>> plain{
      {"/index.html", "<!DOCTYPE html><title>root</title>"},
      {"/404.html", "<!DOCTYPE html><title>404</title>"},
      {"/privacy.html", "<!DOCTYPE html><title>privacy</title>"},
      {"/konto/index.html", "<!DOCTYPE html><title>konto</title><script>x()</script>"},
      {"/tokens.css", ":root{--a:1}"},
      {"/a b.txt", "spaced"},
      {"/?q.txt", "question"},
      {"/looks-like-text.txt", kPng},
      {"/icon.svg", kPng},  // never sniffed, however it starts
      {"/logo.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>"},
      {"/font.woff2", "wOF2\0\1\0\0"},
      {"/FONT.WOFF2", "no signature"},
      {"/photo.dat", "\xff\xd8\xff\xe0 JFIF"},
      {"/doc.bin", "%PDF-1.7"},
      {"/anim.png", "GIF89a...."},
      {"/favicon.ico", std::string("\0\0\1\0\1\0", 6)},
      {"/pic.webp", "RIFF\x10\0\0\0WEBPVP8 "},
      {"/app.js", "export {}"},
      {"/mod.mjs", "export {}"},
      {"/data.json", "{}"},
      {"/readme.md", "# x"},
      {"/sitemap.xml", "<urlset/>"},
      {"/site.webmanifest", "{}"},
      {"/table.csv", "a,b"},
      {"/blob", "raw"},
  };
  // Filled with one packed entry per row of `plain`, in the same order. It is declared before
  // `bundle`, so it is destroyed after it.
  std::vector<std::vector<std::uint8_t>> compressed;
  va::Bundle bundle;

  TestSite() {
    // Reserving for every row keeps push_back from moving the elements, so a reference to an entry
    // handed to the bundle in this loop stays valid while later ones are added.
    compressed.reserve(plain.size());
    for (const auto& [path, text] : plain) {
      compressed.push_back(brotli(text));
      bundle.files.emplace(path, compressed.back());
    }
    // Hashes are filed under the name of the file served, not the address asked for. A request for
    // "/konto/" therefore has to be resolved to "/konto/index.html" before they can be found.
    bundle.script_hashes["/konto/index.html"] = {"'sha256-AAAA'", "'sha256-BBBB'"};
  }
  // Looks up the expected text by exact name. The marker for an unknown name equals no text in the
  // site, so a mistyped case fails instead of matching an empty body.
  std::string plain_of(std::string_view path) const {
    for (const auto& [p, t] : plain) {
      if (p == path) return t;
    }
    return "<absent>";
  }
};

// In order: the extra origin for script-src, the one for media-src, and the command endpoint that
// lands in connect-src.
const va::CspSettings kCsp{"https://cdn.example.net", "https://media.example.net", "http://127.0.0.1:8123"};

}  // namespace

// Covers exact names, names lacking ".html", folders with or without the final slash, and the root
// page as the last resort. An unknown path such as "/missing.html" is therefore answered with
// "/index.html" and status 200, not with 404.
TEST(AssetServing, RequestPathsResolveThroughTheFallbacks) {
  TestSite site;
  struct Case {
    const char* request;
    const char* served;
  };
  const Case cases[] = {
      {"/konto/", "/konto/index.html"},
      {"/konto", "/konto/index.html"},
      {"/privacy", "/privacy.html"},
      {"/privacy.html", "/privacy.html"},
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/nie/ma/takiej/strony", "/index.html"},
      {"/missing.html", "/index.html"},
      {"/404", "/404.html"},  // by name, like any page: the ".html" fallback
      {"/404.html", "/404.html"},
      {"/tokens.css?v=b0012352f3", "/tokens.css"},
      {"/tokens.css#top", "/tokens.css"},
      {"/a%20b.txt", "/a b.txt"},
      {"/%3Fq.txt", "/?q.txt"},  // an encoded "?" is part of the name, not a query
      {"/a%2", "/index.html"},   // a broken escape stays literal and matches nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    va::AssetResponse r = va::serve_asset(site.bundle, c.request, kCsp, "n0nce");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.served_path, c.served);
    EXPECT_EQ(text_of(r.body), site.plain_of(c.served));
  }
}

// The same PNG bytes sit under two names: "/looks-like-text.txt" is typed by its content as
// image/png, while "/icon.svg" keeps the type of its extension. "/FONT.WOFF2" has no known
// signature and shows that extensions match in either case; "/blob" has neither clue and gets the
// general binary type.
TEST(AssetServing, ContentTypeBySignatureThenExtension) {
  TestSite site;
  struct Case {
    const char* request;
    const char* type;
  };
  const Case cases[] = {
      {"/looks-like-text.txt", "image/png"},
      {"/icon.svg", "image/svg+xml"},
      {"/logo.svg", "image/svg+xml"},
      {"/font.woff2", "font/woff2"},
      {"/FONT.WOFF2", "font/woff2"},
      {"/photo.dat", "image/jpeg"},
      {"/doc.bin", "application/pdf"},
      {"/anim.png", "image/gif"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/pic.webp", "image/webp"},
      {"/privacy", "text/html"},
      {"/tokens.css?v=1", "text/css"},
      {"/app.js", "text/javascript"},
      {"/mod.mjs", "text/javascript"},
      {"/data.json", "application/json"},
      {"/readme.md", "text/markdown"},
      {"/sitemap.xml", "application/xml"},
      {"/site.webmanifest", "application/manifest+json"},
      {"/table.csv", "text/csv"},
      {"/a%20b.txt", "text/plain"},
      {"/blob", "application/octet-stream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(va::serve_asset(site.bundle, c.request, kCsp, "n").content_type, c.type);
  }
}

// The whole policy is compared as one string, so the order of directives and of the sources within
// them counts too. The page's hashes come before the nonce, and a page with no hashes on file
// simply goes without them.
TEST(AssetServing, PagesCarryThePolicyWithTheirHashesAndTheNonce) {
  TestSite site;
  va::AssetResponse page = va::serve_asset(site.bundle, "/konto/", kCsp, "Zm9vYmFyYmF6cXV4MTIzNA==");
  ASSERT_EQ(page.headers.size(), 1u);
  EXPECT_EQ(page.headers[0].first, "Content-Security-Policy");
  EXPECT_EQ(page.headers[0].second,
            "default-src 'self'; "
            "script-src 'self' https://cdn.example.net 'sha256-AAAA' 'sha256-BBBB' "
            "'nonce-Zm9vYmFyYmF6cXV4MTIzNA=='; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; "
            "img-src 'self' data: https:; "
            "media-src 'self' https://media.example.net; "
            "connect-src 'self' ipc: http://127.0.0.1:8123 blob: data:; "
            "object-src 'none'; "
            "base-uri 'self'; "
            "form-action 'self'");

  va::CspSettings window = kCsp;
  window.command_endpoint = "ipc://localhost";
  va::AssetResponse plain = va::serve_asset(site.bundle, "/privacy", window, "bm9uY2U=");
  ASSERT_EQ(plain.headers.size(), 1u);
  EXPECT_EQ(plain.headers[0].second,
            "default-src 'self'; "
            "script-src 'self' https://cdn.example.net 'nonce-bm9uY2U='; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; "
            "img-src 'self' data: https:; "
            "media-src 'self' https://media.example.net; "
            "connect-src 'self' ipc: ipc://localhost blob: data:; "
            "object-src 'none'; "
            "base-uri 'self'; "
            "form-action 'self'");

  EXPECT_TRUE(va::serve_asset(site.bundle, "/tokens.css", kCsp, "n").headers.empty());
}

// 404 is left for a bundle with no root page to fall back on. An entry that exists but cannot be
// unpacked gives 500 and does not fall through to another page.
TEST(AssetServing, MissingRootAndCorruptEntriesAreErrorsNotPages) {
  va::Bundle empty;
  va::AssetResponse none = va::serve_asset(empty, "/x", kCsp, "n");
  EXPECT_EQ(none.status, 404);
  EXPECT_TRUE(none.served_path.empty());

  const std::vector<std::uint8_t> garbage{0x1b, 0xff, 0xff, 0xff, 0x00};
  // Half of a valid stream begins correctly and then runs out of input, so the decoder has to
  // notice the missing end; the garbage entry tests bytes that are no good from the start.
  std::vector<std::uint8_t> truncated = brotli(std::string(5000, 'x') + "tail");
  truncated.resize(truncated.size() / 2);
  va::Bundle broken;
  broken.files.emplace("/index.html", garbage);
  broken.files.emplace("/cut.txt", truncated);
  EXPECT_EQ(va::serve_asset(broken, "/", kCsp, "n").status, 500);
  EXPECT_EQ(va::serve_asset(broken, "/cut.txt", kCsp, "n").status, 500);
}

TEST(AssetServing, LargeEntriesDecompressWhole) {
  // Bigger than the first output buffer guess, so the decoder must grow it.
  std::string big;
  // Each letter is 15 places after the last, modulo 26, giving a, p, e, t and so on through the
  // whole alphabet before repeating. Such regular text packs very small, which makes the output
  // far larger than the input suggests. The largest product, 199999 * 7919 = 1583792081, still
  // fits in an int.
  for (int i = 0; i < 200000; ++i) big += static_cast<char>('a' + (i * 7919 % 26));
  std::vector<std::uint8_t> packed = brotli(big);
  va::Bundle b;
  b.files.emplace("/index.html", packed);
  EXPECT_EQ(text_of(va::serve_asset(b, "/", kCsp, "n").body), big);
}

// Sixteen bytes are five groups of three and one byte over: 5 * 4 = 20 characters, two more for
// the last byte, then "==", which makes 24 with the padding starting at index 22.
TEST(AssetNonce, IsSixteenRandomBytesInBase64) {
  auto a = va::make_nonce();
  auto b = va::make_nonce();
  // Both results have to hold a value before they are dereferenced below, hence ASSERT rather than
  // EXPECT.
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->size(), 24u);
  EXPECT_EQ(a->substr(22), "==");
  EXPECT_EQ(a->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
            std::string::npos);
  EXPECT_NE(*a, *b);
}

// The script goes right after the opening head tag, whatever its case or attributes, and
// `<header>` must not be taken for it. Without a head it follows the html tag, without that the
// doctype, and a bare fragment gets it at the very front.
TEST(HostScript, GoesFirstIntoTheHead) {
  // A stylesheet link of the page's own, there to show that the script is placed ahead of it and
  // that the rest of the page is left unchanged.
  const std::string contract = "<link rel=\"stylesheet\" href=\"/__desktop/desktop.css\">";
  struct Case {
    std::string html;
    std::string expected;
  };
  const std::string s = "<script nonce=\"N\">H()</script>";
  const Case cases[] = {
      {"<!DOCTYPE html><html><HEAD lang=x><meta charset=\"utf-8\">" + contract,
       "<!DOCTYPE html><html><HEAD lang=x>" + s + "<meta charset=\"utf-8\">" + contract},
      {"<html><body><header>h</header><head><meta charset=utf-8>",
       "<html><body><header>h</header><head>" + s + "<meta charset=utf-8>"},
      {"<!doctype html><html lang=\"pl\"><p>no head", "<!doctype html><html lang=\"pl\">" + s + "<p>no head"},
      {"<!DOCTYPE html><p>x", "<!DOCTYPE html>" + s + "<p>x"},
      {"<p>fragment</p>", s + "<p>fragment</p>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.html);
    EXPECT_EQ(va::inject_host_script(c.html, "H()", "N"), c.expected);
  }
}
