/*
 * Makes the tag of a file's content and checks a given tag against a file, choosing the form by
 * the tag's opening characters.
 */
#include "files/content_tag.h"

#include <openssl/evp.h>

#include <string>

#include "files/entry_meta.h"

namespace vantel::files {

std::string content_tag(std::span<const std::uint8_t> bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  // Ten bytes at two digits each give 20 digits, high half first: 0x3f becomes "3f".
  for (unsigned i = 0; i < 10; ++i) {
    out += hex[digest[i] >> 4];
    out += hex[digest[i] & 15];
  }
  out += '"';
  return out;
}

bool tag_matches(std::string_view tag, std::span<const std::uint8_t> bytes, const struct stat& st) {
  constexpr std::string_view large = "\"duzy-";
  // A hash tag cannot start this way, as "u" is no hex digit. In this form the bytes are not
  // looked at.
  if (tag.starts_with(large)) {
    auto meta = entry_meta("", st);
    if (!meta) return false;
    std::string expected = std::string(large) + std::to_string(meta->size) + "-" +
                           std::to_string(static_cast<long long>(meta->mtime)) + "\"";
    return tag == expected;
  }
  return tag == content_tag(bytes);
}

}  // namespace vantel::files
