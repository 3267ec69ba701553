#include "files/name_rules.h"

#include <cctype>

#include "files/limits.h"
#include "files/utf8.h"

namespace vantel::files {
namespace {

bool is_control_or_separator(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == U'/' || c == U'\\'; }

bool is_windows_reserved_char(char32_t c) {
  switch (c) {
    case U'"':
    case U'*':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'|': return true;
    default: return false;
  }
}

// CON, PRN, AUX, NUL and COM0-9 / LPT0-9, as the stem before the first dot.
bool is_reserved_stem(std::string_view name) {
  std::string stem(name.substr(0, name.find('.')));
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

Err<FolderError> invalid(std::string_view name) {
  return folder_fail(ErrorKind::type_error, "niepoprawna nazwa " + quoted(name));
}

Err<FolderError> not_on_windows(std::string_view name) {
  return folder_fail(ErrorKind::type_error, "nazwa " + quoted(name) + " jest niedozwolona w Windows");
}

}  // namespace

FolderStatus check_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || name == "." || name == "..") return invalid(name);
  // Names reach here as text; bytes that are not UTF-8 cannot name anything
  // the pages can show, so they count as a malformed name.
  auto chars = decode_utf8(name);
  if (!chars) return invalid(name);
  for (char32_t c : *chars)
    if (is_control_or_separator(c)) return invalid(name);
  for (char32_t c : *chars)
    if (is_windows_reserved_char(c)) return not_on_windows(name);
  if (chars->back() == U' ' || chars->back() == U'.') return not_on_windows(name);
  if (is_reserved_stem(name)) return not_on_windows(name);
  return folder_ok();
}

}  // namespace vantel::files
