/*
 * Answers one request: the path is resolved to a bundle key, its stream decompressed, the type
 * chosen, and a policy added for HTML.
 */
#include "assets/serve.h"

#include "assets/brotli.h"
#include "assets/content_type.h"
#include "assets/lookup.h"

namespace vantel::assets {
namespace {

AssetResponse plain_text(int status, std::string_view text) {
  AssetResponse r;
  r.status = status;
  r.content_type = "text/plain";
  r.body.assign(text.begin(), text.end());
  return r;
}

}  // namespace

AssetResponse serve_asset(const Bundle& bundle, std::string_view request_path, const CspSettings& csp,
                          std::string_view nonce) {
  std::string path = decode_request_path(request_path);
  std::optional<std::string> served = resolve_bundle_path(bundle, path);
  if (!served) return plain_text(404, "Not found");

  // The lookup needs no end check, because resolve_bundle_path returns only keys it found in this
  // table.
  auto body = brotli_decompress(bundle.files.find(*served)->second);
  if (!body) return plain_text(500, "Corrupt bundle entry " + *served + ": " + body.error());

  AssetResponse r;
  r.served_path = *served;
  // Typed by the served path: "/konto/" has no extension, but the "/konto/index.html" behind it
  // does.
  r.content_type = std::string(content_type_for(*served, *body));
  if (r.content_type == "text/html") {
    std::span<const std::string> hashes;
    if (auto it = bundle.script_hashes.find(*served); it != bundle.script_hashes.end()) {
      hashes = it->second;
    }
    r.headers.emplace_back("Content-Security-Policy", content_security_policy(csp, hashes, nonce));
  }
  // Moved only now, since the type detection above still reads the bytes.
  r.body = std::move(*body);
  return r;
}

}  // namespace vantel::assets
