/*
 * Keeps a candidate's one-minute bars current with short requests and lays live trades over them.
 * fetch_candles_since sizes the request with candles_to_ask, joins the answer to the kept bars
 * through merged_candles, and makes a full request when they do not join. The streamed functions
 * share lay_minute and lay_next_minute: two work on a copy, while StreamedBars edits the caller's
 * list and uses its LaidOver notes to undo that in the destructor. Lists run newest first, so
 * front() is the latest bar and cuts are made at the back.
 */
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
  // Both times drop to their minute before the subtraction, so seconds do not matter: newest 10:03
  // and now 10:05:40 give 2, and 4 bars are asked for.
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
  // Equal times are enough, as the fresh bar then replaces the newest kept one. If the oldest
  // fresh bar is later, minutes between the two could be absent, so the caller has to fetch in
  // full.
  if (!newest_kept || !oldest_fresh || *oldest_fresh > *newest_kept) return std::nullopt;
  base::Json out = fresh;
  for (const auto& bar : kept) {
    if (static_cast<int>(out.size()) >= full) break;
    const auto at = bar_time(bar);
    if (!at) return std::nullopt;
    // With fresh bars 10:05 to 10:02 and kept ones from 10:03 back, kept 10:03 and 10:02 are
    // skipped and 10:01 is the first appended.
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
  // kept is not null here: candles_to_ask gives full for null, and that case returned above.
  if (auto merged = merged_candles(*kept, *fresh, full)) {
    recent.data["candles"] = std::move(*merged);
    return recent;
  }
  return market::fetch_candles(code, "1m", full);
}

namespace {

using detail::LaidOver;

void cut_to(base::Json& bars, int full, LaidOver& laid) {
  auto& list = bars.get_ref<base::Json::array_t&>();
  while (!list.empty() && static_cast<int>(list.size()) > full) {
    laid.cut.push_back(std::move(list.back()));
    list.pop_back();
  }
}

// with_streamed_minute, made on `bars` itself.
void lay_minute(base::Json& bars, const market::StreamMinute& minute, int full, LaidOver& laid) {
  if (minute.trades == 0 || !bars.is_array() || bars.empty()) return;
  const auto newest = bar_time(bars.front());
  if (!newest || std::chrono::floor<std::chrono::minutes>(*newest) != minute.minute) return;
  // Copied before the first write, so that a volume that fails to read after the high and low were
  // replaced does not leave a half-changed bar.
  laid.front = bars.front();
  try {
    base::Json& bar = bars.front();
    bar["highPrice"] =
        base::format_plain(std::max(base::number_member(bar, "highPrice"), minute.high));
    bar["lowPrice"] =
        base::format_plain(std::min(base::number_member(bar, "lowPrice"), minute.low));
    bar["closePrice"] = base::format_plain(minute.close);
    // Volume is added, not replaced: 500 kept and 120 streamed give 620, so laying the same minute
    // twice would count its trades twice.
    bar["volume"] = base::format_plain(base::number_member(bar, "volume") + minute.volume);
  } catch (const std::exception&) {
    // a bar that does not read is left for the cycle to judge
    bars.front() = std::move(*laid.front);
    // Cleared because its value was moved out; the StreamedBars destructor would otherwise put an
    // emptied bar back.
    laid.front.reset();
    return;
  }
  cut_to(bars, full, laid);
}

// with_next_streamed_minute, made on `bars` itself.
void lay_next_minute(base::Json& bars, const market::StreamMinute& minute, int full,
                     LaidOver& laid) {
  if (minute.trades == 0 || !bars.is_array() || bars.empty() || !bars.front().is_object()) return;
  const auto newest = bar_time(bars.front());
  if (!newest) return;
  if (std::chrono::floor<std::chrono::minutes>(*newest) + std::chrono::minutes(1) != minute.minute)
    return lay_minute(bars, minute, full, laid);
  base::Json bar = bars.front();  // the same members as REST's bars
  bar["timestamp"] = base::format_kst_iso(minute.minute);
  bar["openPrice"] = base::format_plain(minute.open);
  bar["highPrice"] = base::format_plain(minute.high);
  bar["lowPrice"] = base::format_plain(minute.low);
  bar["closePrice"] = base::format_plain(minute.close);
  bar["volume"] = base::format_plain(minute.volume);
  auto& list = bars.get_ref<base::Json::array_t&>();
  list.insert(list.begin(), std::move(bar));
  laid.added = true;
  cut_to(bars, std::max(full, 1), laid);  // the new bar stays, whatever the count
}

}  // namespace

base::Json with_streamed_minute(const base::Json& kept, const market::StreamMinute& minute,
                                int full) {
  base::Json out = kept;
  LaidOver laid;
  lay_minute(out, minute, full, laid);
  return out;
}

base::Json with_next_streamed_minute(const base::Json& kept, const market::StreamMinute& minute,
                                     int full) {
  base::Json out = kept;
  LaidOver laid;
  lay_next_minute(out, minute, full, laid);
  return out;
}

StreamedBars::StreamedBars(base::Json& kept, const market::StreamMinute& minute, int full,
                           Minute which)
    : kept_(kept) {
  if (which == Minute::next)
    lay_next_minute(kept_, minute, full, laid_);
  else
    lay_minute(kept_, minute, full, laid_);
}

StreamedBars::~StreamedBars() {
  // Leaves before get_ref, which throws on a value that is not an array; such a value is never
  // laid over, so it ends here.
  if (!laid_.added && !laid_.front && laid_.cut.empty()) return;
  auto& list = kept_.get_ref<base::Json::array_t&>();
  // With full at 3, laying 10:04 over 10:03, 10:02, 10:01 cuts 10:01; here 10:04 goes first, then
  // 10:01 returns to the end. The added bar must go before front() means the original newest
  // again, and cut holds the last bar first, hence the reverse walk.
  if (laid_.added) list.erase(list.begin());
  if (laid_.front) list.front() = std::move(*laid_.front);
  for (auto it = laid_.cut.rbegin(); it != laid_.cut.rend(); ++it) list.push_back(std::move(*it));
}

}  // namespace app
