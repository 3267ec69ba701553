/*
 * Picks a MIME type for a file from its leading bytes and its name. content_type_for tries the
 * signature checks first and falls back to the extension table, which itself ends in a generic
 * binary type. The returned views point at string literals, so they stay valid after the path and
 * body are gone.
 */
#include "assets/content_type.h"

#include <array>
#include <string>
#include <utility>

namespace vantel::assets {
namespace {

// True when `magic` stands at offset `at`; a body too short to hold it gives false. The cast
// matters where char is signed: "\x89" would otherwise compare as a negative number and never
// equal the byte 0x89.
bool starts_with(std::span<const std::uint8_t> body, std::string_view magic, std::size_t at = 0) {
  if (body.size() < at + magic.size()) return false;
  for (std::size_t i = 0; i < magic.size(); ++i) {
    if (body[at + i] != static_cast<std::uint8_t>(magic[i])) return false;
  }
  return true;
}

// Looks for the dot only after the last slash, so "/a.b/readme" gives an empty string while
// "/img/Foto.JPG" gives "jpg".
std::string lower_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

// Keys must be lower case, since they are compared with an already lowered extension. Keep the
// size equal to the number of rows: a spare row would have an empty key and match paths without an
// extension.
constexpr std::array<std::pair<std::string_view, std::string_view>, 32> kByExtension{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"css", "text/css"},
    {"svg", "image/svg+xml"},
    {"csv", "text/csv"},
    {"txt", "text/plain"},
    {"ico", "image/vnd.microsoft.icon"},
    {"jsonld", "application/ld+json"},
    {"rtf", "application/rtf"},
    {"mp4", "video/mp4"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"md", "text/markdown"},
    {"xml", "application/xml"},
    {"webmanifest", "application/manifest+json"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"wasm", "application/wasm"},
    {"mp3", "audio/mpeg"},
    {"webm", "video/webm"},
    {"zip", "application/zip"},
}};

}  // namespace

std::string_view content_type_by_signature(std::span<const std::uint8_t> body) {
  if (starts_with(body, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(body, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with(body, "GIF87a") || starts_with(body, "GIF89a")) return "image/gif";
  // RIFF is a container shared with other formats, so the form name after the four size bytes, at
  // offset 8, has to match too.
  if (starts_with(body, "RIFF") && starts_with(body, "WEBP", 8)) return "image/webp";
  if (starts_with(body, "wOFF")) return "font/woff";
  if (starts_with(body, "wOF2")) return "font/woff2";
  if (starts_with(body, "%PDF-")) return "application/pdf";
  // The explicit length is needed: built from the bare literal, the view would stop at the first
  // zero byte, be empty and match every body.
  if (starts_with(body, std::string_view("\x00\x00\x01\x00", 4))) return "image/vnd.microsoft.icon";
  return {};
}

std::string_view content_type_by_extension(std::string_view path) {
  std::string ext = lower_extension(path);
  for (const auto& [e, type] : kByExtension) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::string_view content_type_for(std::string_view path, std::span<const std::uint8_t> body) {
  if (lower_extension(path) != "svg") {
    std::string_view sniffed = content_type_by_signature(body);
    if (!sniffed.empty()) return sniffed;
  }
  return content_type_by_extension(path);
}

}  // namespace vantel::assets
