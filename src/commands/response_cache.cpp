/*
 * Turns an address into the key its answer is stored under, and writes answers to the cache table.
 * The two steps are separate: cache_put stores the key exactly as given, so the caller has to pass
 * it through cache_key first.
 */
#include "commands/response_cache.h"

#include "db/database.h"
#include "net/http_message.h"
#include "util/percent_encode.h"

namespace vantel::commands {
namespace {

bool names_a_secret(std::string_view raw_name) {
  // The name is decoded before the search, so `%74oken` is found as `token`. A word matches
  // anywhere in the name: `monkey` contains `key` and costs the address its query.
  std::string name = net::ascii_lower(url::form_urlencoded_decode_name(raw_name));
  for (std::string_view word : SECRET_PARAM_WORDS)
    if (name.find(word) != std::string::npos) return true;
  return false;
}

bool query_carries_credentials(std::string_view query) {
  while (true) {
    auto amp = query.find('&');
    // Without a further '&', `amp` is npos and substr takes the whole rest, so the last parameter
    // is tested before the loop ends.
    std::string_view piece = query.substr(0, amp);
    if (!piece.empty() && names_a_secret(piece.substr(0, piece.find('=')))) return true;
    if (amp == std::string_view::npos) return false;
    query.remove_prefix(amp + 1);
  }
}

}  // namespace

std::string cache_key(const url::Url& address) {
  url::Url key = address;
  key.fragment.reset();
  if (key.query && query_carries_credentials(*key.query)) key.query.reset();
  return key.href();
}

Result<bool> cache_put(sqlite3* db, std::string_view key, std::uint16_t status,
                       const std::optional<std::string>& content_type, const std::vector<std::uint8_t>& body,
                       std::int64_t fetched_at) {
  if (body.size() > kCacheMaxBody) return false;
  if (auto r = db::store_cached_answer(db, key, status, content_type, body, fetched_at); !r) return fail(r.error());
  if (auto r = db::trim_cache(db); !r) return fail(r.error());
  return true;
}

}  // namespace vantel::commands
