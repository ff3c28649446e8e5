#pragma once
// The listing cache: each market's rows of its last successful listing fetch,
// the stand-in when the listing host fails. One unindented JSON object:
// {"by_market": {"KOSPI": [row, ...], "KOSDAQ": [...]}, "_updated": local time}.
#include <filesystem>
#include <optional>

#include "base/json.hpp"

namespace universe {

// "_krx_시세_캐시.json" in the program folder.
std::filesystem::path MARKETCAP_CACHE_PATH();

}  // namespace universe

namespace universe::detail {

// The cache object; absent when the file is missing, unreadable, not JSON or
// not an object at the top. Never throws.
std::optional<base::Json> _load_krx_cache();

// Writes the whole file with `by_market` and a fresh "_updated". A failed write
// is ignored: the cache only ever stands in for the listing.
void _save_krx_cache(const base::Json& by_market) noexcept;

// The "by_market" object of the cache; empty when the cache or the member is
// missing or not an object.
base::Json _cached_by_market();

}  // namespace universe::detail
