/*
 * Splices a nonce-carrying script element into a page's HTML by scanning for an opening tag and
 * copying the text around that point.
 */
#include "assets/host_script.h"

#include <cctype>

namespace vantel::assets {
namespace {

// Position just past the first opening tag `<name …>` (case-insensitive,
// whole tag name), or npos.
std::size_t end_of_open_tag(std::string_view html, std::string_view name) {
  for (std::size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i + 1)) {
    // Later "<" positions leave even less room for the name, so the search can stop here.
    if (i + 1 + name.size() > html.size()) break;
    bool same = true;
    for (std::size_t k = 0; k < name.size() && same; ++k) {
      // Only the page's side is lowered, so `name` must be passed in lower case.
      same = std::tolower(static_cast<unsigned char>(html[i + 1 + k])) == name[k];
    }
    if (!same) continue;
    std::size_t after = i + 1 + name.size();
    if (after < html.size()) {
      unsigned char c = static_cast<unsigned char>(html[after]);
      if (c != '>' && c != '/' && !std::isspace(c)) continue;  // "<header", "<htmlx"
    }
    std::size_t close = html.find('>', after);
    return close == std::string_view::npos ? std::string_view::npos : close + 1;
  }
  return std::string_view::npos;
}

}  // namespace

std::string inject_host_script(std::string_view html, std::string_view script_text, std::string_view nonce) {
  // Each fallback runs only when the previous tag was not found: "<!doctype html><p>x" has neither
  // head nor html tag, so the script goes in at offset 15, before "<p>".
  std::size_t at = end_of_open_tag(html, "head");
  if (at == std::string_view::npos) at = end_of_open_tag(html, "html");
  if (at == std::string_view::npos) at = end_of_open_tag(html, "!doctype");
  if (at == std::string_view::npos) at = 0;

  std::string out;
  // The fixed markup takes 26 characters, so 32 spare ones avoid a reallocation.
  out.reserve(html.size() + script_text.size() + nonce.size() + 32);
  out.append(html.substr(0, at));
  out += "<script nonce=\"";
  out.append(nonce);
  out += "\">";
  out.append(script_text);
  out += "</script>";
  out.append(html.substr(at));
  return out;
}

}  // namespace vantel::assets
