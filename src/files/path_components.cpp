/*
 * Cuts a path into whole components so that containment is tested by comparing lists instead of
 * raw text. The style, detected or given, picks the splitter; both put a prefix or root in front
 * and set names_from just after it. Nothing here touches the file system, and ".." stays an
 * ordinary name.
 */
#include "files/path_components.h"

#include <cctype>

namespace vantel::files {
namespace {

bool is_drive(std::string_view s) {
  return s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}

std::string drive_prefix(std::string_view lead, char letter) {
  std::string p(lead);
  p += static_cast<char>(std::toupper(static_cast<unsigned char>(letter)));
  p += ':';
  return p;
}

// With slash_separates off, "/" is part of a name: "a/b\c" gives "a/b" and "c" rather than three
// names.
void add_names(PathComponents& out, std::string_view rest, bool slash_separates) {
  std::string name;
  auto flush = [&] {
    if (!name.empty() && name != ".") out.parts.push_back(name);
    name.clear();
  };
  for (char c : rest) {
    if (c == '\\' || (slash_separates && c == '/')) {
      flush();
    } else {
      name += c;
    }
  }
  flush();
}

PathComponents split_windows(std::string_view p) {
  PathComponents out;
  out.style = PathStyle::windows;
  bool verbatim = false;
  std::string_view rest = p;
  // Leaves the separator at the front of rest, so the root check further down can still see
  // whether one follows the prefix.
  auto take_segment = [&]() {
    std::size_t end = rest.find('\\');
    std::string_view seg = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end);
    return seg;
  };
  if (p.starts_with("\\\\?\\")) {
    verbatim = true;
    rest = p.substr(4);
    if (rest.starts_with("UNC\\")) {
      rest = rest.substr(4);
      std::string prefix = "\\\\?\\UNC\\";
      prefix += take_segment();
      if (!rest.empty()) rest = rest.substr(1);
      prefix += '\\';
      prefix += take_segment();
      out.parts.push_back(prefix);
    } else if (is_drive(rest)) {
      out.parts.push_back(drive_prefix("\\\\?\\", rest[0]));
      rest = rest.substr(2);
    } else {
      out.parts.push_back("\\\\?\\" + std::string(take_segment()));
    }
  } else if (p.starts_with("\\\\")) {
    rest = p.substr(2);
    std::string prefix = "\\\\";
    prefix += take_segment();
    if (!rest.empty()) rest = rest.substr(1);
    prefix += '\\';
    prefix += take_segment();
    out.parts.push_back(prefix);
  } else if (is_drive(p)) {
    out.parts.push_back(drive_prefix("", p[0]));
    rest = p.substr(2);
  }
  // "C:\a" gives "C:", "\" and "a", while "C:a" has no root part and gives "C:" and "a", so
  // neither of the two counts as inside the other.
  if (!rest.empty() && (rest[0] == '\\' || (!verbatim && rest[0] == '/'))) out.parts.push_back("\\");
  out.names_from = out.parts.size();
  add_names(out, rest, !verbatim);
  return out;
}

PathComponents split_posix(std::string_view p) {
  PathComponents out;
  out.style = PathStyle::posix;
  if (p.starts_with('/')) out.parts.push_back("/");
  out.names_from = out.parts.size();
  std::string name;
  for (char c : p) {
    if (c == '/') {
      if (!name.empty() && name != ".") out.parts.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  if (!name.empty() && name != ".") out.parts.push_back(name);
  return out;
}

}  // namespace

PathStyle path_style_of(std::string_view path) {
  return is_drive(path) || path.starts_with("\\\\") ? PathStyle::windows : PathStyle::posix;
}

PathComponents split_path(std::string_view path) { return split_path(path, path_style_of(path)); }

PathComponents split_path(std::string_view path, PathStyle style) {
  return style == PathStyle::windows ? split_windows(path) : split_posix(path);
}

// Whole components are compared, so "/ab" is not inside "/a": "ab" differs from "a" at index 1. An
// outer with no parts holds every path of its style.
bool lies_inside_or_equals(const PathComponents& inner, const PathComponents& outer) {
  if (inner.style != outer.style || outer.parts.size() > inner.parts.size()) return false;
  for (std::size_t i = 0; i < outer.parts.size(); ++i)
    if (inner.parts[i] != outer.parts[i]) return false;
  return true;
}

// Unlike the splitters, this keeps "." as a name. Empty names are skipped, so "a//b/" adds a and
// b, and an empty tail returns base unchanged.
PathComponents joined(PathComponents base, std::string_view tail) {
  std::size_t start = 0;
  while (start <= tail.size()) {
    std::size_t slash = tail.find('/', start);
    std::string_view name =
        tail.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!name.empty()) base.parts.emplace_back(name);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return base;
}

}  // namespace vantel::files
