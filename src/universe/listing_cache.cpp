/*
 * Keeps the last good listing rows in one JSON file for runs in which the listing fails. Reading
 * falls back to an empty object, while saving replaces the whole document, so a caller changing
 * one market must start from what _cached_by_market gives.
 */
#include "universe/listing_cache.hpp"

#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/time.hpp"

namespace universe {

std::filesystem::path MARKETCAP_CACHE_PATH() {
  return base::locations().program_dir / base::utf8_path("_krx_시세_캐시.json");
}

}  // namespace universe

namespace universe::detail {

std::optional<base::Json> _load_krx_cache() {
  auto value = base::read_json_file(MARKETCAP_CACHE_PATH());
  if (!value || !value->is_object()) return std::nullopt;
  return value;
}

void _save_krx_cache(const base::Json& by_market) noexcept {
  // Path lookup, formatting and writing all sit inside the block, because an exception leaving a
  // noexcept function ends the program.
  try {
    const auto path = MARKETCAP_CACHE_PATH();
    base::keep_unparseable_aside(path);
    const base::Json cache{{"by_market", by_market},
                           {"_updated", base::format_local_iso(base::system_now())}};
    base::write_json_file(path, cache, base::WriteOptions{.indent = -1});
  } catch (...) {
  }
}

base::Json _cached_by_market() {
  const auto cache = _load_krx_cache();
  if (!cache) return base::Json::object();
  const auto it = cache->find("by_market");
  if (it == cache->end() || !it->is_object()) return base::Json::object();
  return *it;
}

}  // namespace universe::detail
