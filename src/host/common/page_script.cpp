/*
 * Builds the page's script by replacing quoted markers in the built-in template with string
 * literals, whose contents are escaped first.
 */
#include "host/common/page_script.h"

#include <cstdio>

#include "host_page_script.h"  // generated from src/host/page/host.js

namespace vantel::host {
namespace {

std::string js_string_body(std::string_view s) {
  std::string out;
  for (char c : s) {
    // The cast keeps UTF-8 bytes from 0x80 up out of the control range where char is signed;
    // escaping "<" keeps a value from closing a script element.
    if (c == '\\' || c == '\'' || c == '<' || static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view marker, const std::string& value) {
  // The search resumes after the inserted text, so a value containing its own marker cannot loop
  // forever.
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
    text.replace(at, marker.size(), value);
}

}  // namespace

std::string page_script(const PageScriptValues& v) {
  std::string text(kPageScriptTemplate);
  replace_all(text, "'@KEY@'", "'" + js_string_body(v.key) + "'");
  replace_all(text, "'@ENDPOINT@'", "'" + js_string_body(v.endpoint) + "'");
  replace_all(text, "'@ORIGIN@'", "'" + js_string_body(v.origin) + "'");
  replace_all(text, "'@STREAM@'", "'" + js_string_body(v.stream) + "'");
  replace_all(text, "'@ESCAPE@'", v.escape_percent ? "'1'" : "''");
  replace_all(text, "'@PAGE@'", "'" + js_string_body(v.page) + "'");
  return text;
}

}  // namespace vantel::host
