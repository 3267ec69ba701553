// The store of recent successful API answers: at most the 200 newest
// addresses, bodies of at most 1,000,000 bytes, and no address that carries
// credentials in its query.
#pragma once
#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"
#include "util/url.h"

namespace vantel::commands {

inline constexpr std::size_t kCacheMaxBody = 1'000'000;

// Query parameter names containing one of these (lower-cased) carry
// credentials, and the whole query is left out of the key.
inline constexpr std::array<std::string_view, 7> SECRET_PARAM_WORDS = {"token", "key",    "code",    "auth",
                                                                       "sig",   "secret", "password"};

// The address as stored: never a fragment, and no query at all when any of
// its parameter names looks like a credential.
std::string cache_key(const url::Url& address);

// Stores or replaces the entry and keeps the newest 200. False (nothing
// written) for a body over the bound. The caller holds the database lock.
Result<bool> cache_put(sqlite3* db, std::string_view key, std::uint16_t status,
                       const std::optional<std::string>& content_type, const std::vector<std::uint8_t>& body,
                       std::int64_t fetched_at);

}  // namespace vantel::commands
