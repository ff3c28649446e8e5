#include "app/incremental_candles.hpp"

#include <algorithm>

#include "base/numbers.hpp"
#include "market/operations.hpp"

namespace app {
namespace {

std::optional<base::Instant> bar_time(const base::Json& bar) {
  if (!bar.is_object()) return std::nullopt;
  const auto it = bar.find("timestamp");
  if (it == bar.end() || !it->is_string()) return std::nullopt;
  const auto parsed = base::parse_iso8601(it->get_ref<const std::string&>());
  if (!parsed) return std::nullopt;
  return parsed->instant();
}

const base::Json* candle_list(const market::ApiResult& result) {
  if (!result.ok || !result.data.is_object()) return nullptr;
  const auto it = result.data.find("candles");
  return it != result.data.end() && it->is_array() ? &*it : nullptr;
}

}  // namespace

std::optional<base::Instant> newest_bar_time(const base::Json& candles) {
  if (!candles.is_array() || candles.empty()) return std::nullopt;
  return bar_time(candles.front());
}

int candles_to_ask(const base::Json* kept, base::Instant now, int full) {
  if (!kept || !kept->is_array() || kept->empty()) return full;
  const auto newest = bar_time(kept->front());
  if (!newest) return full;
  const auto minutes = std::chrono::floor<std::chrono::minutes>(now) -
                       std::chrono::floor<std::chrono::minutes>(*newest);
  if (minutes.count() < 0) return std::min(full, 2);
  return static_cast<int>(std::clamp<long long>(minutes.count() + 2, 2, full));
}

std::optional<base::Json> merged_candles(const base::Json& kept, const base::Json& fresh,
                                         int full) {
  if (!kept.is_array() || !fresh.is_array() || kept.empty() || fresh.empty()) return std::nullopt;
  const auto newest_kept = bar_time(kept.front());
  const auto oldest_fresh = bar_time(fresh.back());
  if (!newest_kept || !oldest_fresh || *oldest_fresh > *newest_kept) return std::nullopt;
  base::Json out = fresh;
  for (const auto& bar : kept) {
    if (static_cast<int>(out.size()) >= full) break;
    const auto at = bar_time(bar);
    if (!at) return std::nullopt;
    if (*at < *oldest_fresh) out.push_back(bar);
  }
  if (static_cast<int>(out.size()) > full) out.erase(out.begin() + full, out.end());
  return out;
}

market::ApiResult fetch_candles_since(const std::string& code, const base::Json* kept,
                                      base::Instant now, int full) {
  const int count = candles_to_ask(kept, now, full);
  if (count >= full) return market::fetch_candles(code, "1m", full);
  auto recent = market::fetch_candles(code, "1m", count);
  const base::Json* fresh = candle_list(recent);
  if (!fresh) return recent;  // a failure, or an answer the cycle rejects as it stands
  if (auto merged = merged_candles(*kept, *fresh, full)) {
    recent.data["candles"] = std::move(*merged);
    return recent;
  }
  return market::fetch_candles(code, "1m", full);
}

base::Json with_streamed_minute(const base::Json& kept, const market::StreamMinute& minute,
                                int full) {
  if (minute.trades == 0 || !kept.is_array() || kept.empty()) return kept;
  const auto newest = bar_time(kept.front());
  if (!newest || std::chrono::floor<std::chrono::minutes>(*newest) != minute.minute) return kept;
  base::Json out = kept;
  try {
    base::Json& bar = out.front();
    bar["highPrice"] =
        base::format_plain(std::max(base::number_member(bar, "highPrice"), minute.high));
    bar["lowPrice"] =
        base::format_plain(std::min(base::number_member(bar, "lowPrice"), minute.low));
    bar["closePrice"] = base::format_plain(minute.close);
    bar["volume"] = base::format_plain(base::number_member(bar, "volume") + minute.volume);
  } catch (const std::exception&) {
    return kept;  // a bar that does not read is left for the cycle to judge
  }
  if (static_cast<int>(out.size()) > full) out.erase(out.begin() + full, out.end());
  return out;
}

base::Json with_next_streamed_minute(const base::Json& kept, const market::StreamMinute& minute,
                                     int full) {
  if (minute.trades == 0 || !kept.is_array() || kept.empty() || !kept.front().is_object())
    return kept;
  const auto newest = bar_time(kept.front());
  if (!newest) return kept;
  if (std::chrono::floor<std::chrono::minutes>(*newest) + std::chrono::minutes(1) != minute.minute)
    return with_streamed_minute(kept, minute, full);
  base::Json bar = kept.front();  // the same members as REST's bars
  bar["timestamp"] = base::format_kst_iso(minute.minute);
  bar["openPrice"] = base::format_plain(minute.open);
  bar["highPrice"] = base::format_plain(minute.high);
  bar["lowPrice"] = base::format_plain(minute.low);
  bar["closePrice"] = base::format_plain(minute.close);
  bar["volume"] = base::format_plain(minute.volume);
  base::Json out = base::Json::array();
  out.push_back(std::move(bar));
  for (const auto& old : kept) {
    if (static_cast<int>(out.size()) >= full) break;
    out.push_back(old);
  }
  return out;
}

}  // namespace app
