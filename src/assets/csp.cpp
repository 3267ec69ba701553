/*
 * Assembles the Content-Security-Policy value from fixed directives and a few variable sources.
 * The script, media and connect lists are built first, then joined into the policy text.
 */
#include "assets/csp.h"

#include "product_settings.h"

namespace vantel::assets {

CspSettings product_csp_settings(std::string command_endpoint) {
  return {std::string(settings::script_cdn), std::string(settings::media_host), std::move(command_endpoint)};
}

namespace {
// The leading space separates the source from what is already in the list, so an unset host or
// endpoint adds nothing, not even a stray space.
void add_source(std::string& out, std::string_view source) {
  if (source.empty()) return;
  out += ' ';
  out += source;
}
}  // namespace

std::string content_security_policy(const CspSettings& settings, std::span<const std::string> hashes,
                                    std::string_view nonce) {
  std::string script_src = "'self'";
  add_source(script_src, settings.script_cdn);
  for (const std::string& h : hashes) add_source(script_src, h);
  // CSP wants the quotes around the whole source: nonce "abc" is appended as 'nonce-abc' in single
  // quotes.
  if (!nonce.empty()) add_source(script_src, "'nonce-" + std::string(nonce) + "'");

  std::string media_src = "'self'";
  add_source(media_src, settings.media_host);

  std::string connect_src = "'self' ipc:";
  add_source(connect_src, settings.command_endpoint);
  connect_src += " blob: data:";

  std::string policy;
  policy += "default-src 'self'; ";
  policy += "script-src " + script_src + "; ";
  policy += "style-src 'self' 'unsafe-inline'; ";
  policy += "font-src 'self' data:; ";
  policy += "img-src 'self' data: https:; ";
  policy += "media-src " + media_src + "; ";
  policy += "connect-src " + connect_src + "; ";
  policy += "object-src 'none'; ";
  policy += "base-uri 'self'; ";
  policy += "form-action 'self'";
  return policy;
}

}  // namespace vantel::assets
