// Putting the host's page-side script into a page, for hosts that cannot
// run a script at document start themselves (the loopback harness; the GTK
// window uses the web view's user scripts instead).
#pragma once
#include <string>
#include <string_view>

namespace vantel::assets {

// Inserts <script nonce="NONCE">SCRIPT</script> directly after the opening
// <head> tag, so it runs before the desktop scripts and every page script.
// Without a <head>, it goes after <html>, else after the doctype, else at the
// very start. `script_text` is the host's own code and must not contain
// "</script".
std::string inject_host_script(std::string_view html, std::string_view script_text, std::string_view nonce);

}  // namespace vantel::assets
