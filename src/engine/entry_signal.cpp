/*
 * Decides whether an entry is due by testing seven conditions and naming the ones that fail.
 * check_entry_signal gets the warning state from is_tradable and the price and volume figures from
 * _pullback_figures, and takes the VWAP and buy ratio ready-made from the candidate's score. It
 * then pairs each outcome by position with entry_check_labels. With fewer than two five-minute
 * bars it stops early and gives no detail. The JSON converters carry the result out and back, an
 * absent detail travelling as an empty object.
 */
#include "engine/entry_signal.hpp"

#include <algorithm>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "base/error_texts.hpp"
#include "base/numbers.hpp"
#include "engine/bars.hpp"
#include "engine/number_members.hpp"
#include "engine/records.hpp"

namespace engine {
namespace {

// Shown for a warning item that names no kind.
constexpr std::string_view kUnknownWarning = "?";

std::string _warning_type(const base::Json& item) {
  if (!item.is_object()) return std::string(kUnknownWarning);
  auto it = item.find("warningType");
  if (it == item.end() || it->is_null()) return std::string(kUnknownWarning);
  if (it->is_string()) return it->get<std::string>();
  // A kind that is neither text nor null is shown as its JSON text, so the item still counts as a
  // warning of its own kind.
  return base::dump_json(*it, -1);
}

std::string _joined(const auto& texts, std::string_view separator) {
  std::string out;
  for (const auto& text : texts) {
    // Tests the text built so far, not the position, so an empty first text is not followed by a
    // separator.
    if (!out.empty()) out += separator;
    out += text;
  }
  return out;
}

// What the rule reads of the candles: the high of them all, and the volumes of
// the two newest five-minute bars with the older one's high. Taken in one pass
// over the very bars to_5m_candles forms, without building the fields the rule
// does not read. Absent with fewer than two bars.
struct PullbackFigures {
  double day_high = 0;
  double newest_volume = 0;
  double previous_volume = 0;
  double previous_high = 0;
};

std::optional<PullbackFigures> _pullback_figures(const base::Json& candles) {
  const base::Json& list = detail::_as_list(candles, "candles");
  // Nine candles make one bar only, so ten is the least that gives figures.
  if (list.size() / 5 < 2) return std::nullopt;
  const auto newest = detail::_bar_span(list.size(), 0);
  const auto previous = detail::_bar_span(list.size(), 1);
  PullbackFigures f;
  // Starting from the lowest double lets the first candle read replace it, whatever its high is.
  f.day_high = std::numeric_limits<double>::lowest();
  f.previous_high = std::numeric_limits<double>::lowest();
  detail::NumberMembers<1> high_of({"highPrice"});
  detail::NumberMembers<2> high_and_volume({"highPrice", "volume"});
  // Oldest first, so the volumes add up in the order to_5m_candles adds them.
  for (std::size_t i = list.size(); i-- > 0;) {
    // Candles outside the two bars count towards the day's high only, and their volume is not
    // read. With 17 candles the newest bar is indices 2 to 6 and the previous one 7 to 11, leaving
    // 0, 1 and 12 to 16 to this branch.
    if (i > previous.oldest || i < newest.newest) {
      f.day_high = std::max(f.day_high, high_of.read(list[i])[0]);
      continue;
    }
    const auto [high, volume] = high_and_volume.read(list[i]);
    f.day_high = std::max(f.day_high, high);
    // The two bars adjoin, so within them this one comparison tells the older bar from the newer.
    if (i >= previous.newest) {
      f.previous_high = std::max(f.previous_high, high);
      f.previous_volume += volume;
    } else {
      f.newest_volume += volume;
    }
  }
  return f;
}

}  // namespace

// The order must match the `held` array in check_entry_signal, which is joined to these by index.
// The texts also serve as the keys of `checks` in JSON, and several contain threshold values, so
// changing such a constant changes the key.
const std::array<std::string, 7>& entry_check_labels() {
  // Built inside a function and moved out whole: brace-initialising the static
  // array from formatting temporaries made clang 14 free a label twice.
  static const std::array<std::string, 7> labels = [] {
    std::array<std::string, 7> out;
    out[0] = fmt::format("점수충족(>={})", ENTRY_SCORE_THRESHOLD);
    out[1] = fmt::format("눌림폭 {}~{}%", base::format_double(DRAWDOWN_MIN_PCT),
                         base::format_double(DRAWDOWN_MAX_PCT));
    // The limit is a ratio and the label a whole percentage: 0.6 would read as 60%.
    out[2] = fmt::format("눌림거래량<={:.0f}%", PULLBACK_VOLUME_MAX_RATIO * 100);
    out[3] = "VWAP 이상";
    out[4] = fmt::format("매수체결비중>={:.0f}%", BUY_RATIO_MIN * 100);
    out[5] = "직전5분봉고점 돌파";
    out[6] = "VI\u00B7경고상태 아님";
    return out;
  }();
  return labels;
}

void to_json(base::Json& j, const EntryDetail& detail) {
  j = base::Json::object();
  j["score"] = detail.score;
  j["drawdown_pct"] = detail.drawdown_pct;
  j["pullback_volume_ratio"] = detail::_number_or_null(detail.pullback_volume_ratio);
  j["previous_5m_high"] = detail.previous_5m_high;
  j["vwap"] = detail::_number_or_null(detail.vwap);
  j["buy_ratio_60s"] = detail::_number_or_null(detail.buy_ratio_60s);
  j["tradable_reason"] = detail.tradable_reason;
  base::Json checks = base::Json::object();
  // The pairs become one object keyed by label, so two entries with the same label would leave
  // only the later value.
  for (const auto& [label, held] : detail.checks) checks[label] = held;
  j["checks"] = std::move(checks);
}

void from_json(const base::Json& j, EntryDetail& detail) {
  detail.score = base::number_member(j, "score");
  detail.drawdown_pct = base::number_member(j, "drawdown_pct");
  detail.pullback_volume_ratio = detail::_optional_number_member(j, "pullback_volume_ratio");
  detail.previous_5m_high = base::number_member(j, "previous_5m_high");
  detail.vwap = detail::_optional_number_member(j, "vwap");
  detail.buy_ratio_60s = detail::_optional_number_member(j, "buy_ratio_60s");
  detail.tradable_reason = detail::_text_member(j, "tradable_reason");
  // Emptied first, so a reused record keeps no old entries; a missing or null "checks" then leaves
  // it empty.
  detail.checks.clear();
  if (auto it = j.find("checks"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) throw DataError("'checks' 값이 객체가 아닙니다");
    for (const auto& [label, held] : it->items()) {
      // Only true and false are taken; 0, 1 or the text "true" throws.
      if (!held.is_boolean())
        throw DataError(fmt::format("'{}' 값이 {}", label, base::kNotFlagTail));
      detail.checks.emplace_back(label, held.get<bool>());
    }
  }
}

void to_json(base::Json& j, const EntrySignal& entry) {
  j = base::Json::object();
  j["signal"] = entry.signal;
  j["reason"] = entry.reason;
  j["detail"] = entry.detail ? base::Json(*entry.detail) : base::Json::object();
}

void from_json(const base::Json& j, EntrySignal& entry) {
  auto signal = j.find("signal");
  // The flag is mandatory and must be a real boolean, unlike the detail below, which may be
  // missing.
  if (signal == j.end() || !signal->is_boolean())
    throw DataError(fmt::format("'signal' 값이 {}", base::kNotFlagTail));
  entry.signal = signal->get<bool>();
  entry.reason = detail::_text_member(j, "reason");
  entry.detail.reset();
  // An empty object is what to_json writes for an absent detail, so it reads back as absent. A
  // value that is not an object is treated the same way, without an error.
  if (auto it = j.find("detail"); it != j.end() && it->is_object() && !it->empty())
    entry.detail = it->get<EntryDetail>();
}

// No warnings at all and an empty list both count as tradable. A single item is enough to block,
// even one whose kind is unknown.
std::pair<bool, std::string> is_tradable(const std::optional<base::Json>& warnings) {
  if (!warnings) return {true, std::string(kTradableReasonNormal)};
  const base::Json& items = detail::_as_list(*warnings, "items");
  if (items.empty()) return {true, std::string(kTradableReasonNormal)};
  std::set<std::string> kinds;  // distinct, in ascending byte (= code point) order
  // The set removes repeats and sorts, so the kinds B, A, B are reported as "A, B" whatever order
  // they arrive in.
  for (const base::Json& item : items) kinds.insert(_warning_type(item));
  return {false, std::string(kTradableReasonWarnedPrefix) + _joined(kinds, ", ")};
}

EntrySignal check_entry_signal(double price, const base::Json& candles, const CandidateScore& score,
                               const std::optional<base::Json>& warnings) {
  auto [tradable, tradable_reason] = is_tradable(warnings);
  const auto figures = _pullback_figures(candles);
  // Here the tradable reason is dropped along with the rest, so a warned stock with too few
  // candles reports only the lack of data.
  if (!figures) return {false, std::string(kEntryReasonNoData), std::nullopt};

  EntryDetail d;
  d.score = score.total;
  // The fall from the day's high in percent: a high of 10000 and a price of 9700 give 3. A price
  // above that high gives a negative figure, and a high of 0 gives 0 instead of a division by
  // zero.
  d.drawdown_pct =
      figures->day_high == 0 ? 0 : (figures->day_high - price) / figures->day_high * 100;
  // With no volume in the older bar the ratio stays absent, which fails its condition below.
  // Volumes of 300 after 600 give 0.5.
  if (figures->previous_volume != 0)
    d.pullback_volume_ratio = figures->newest_volume / figures->previous_volume;
  d.previous_5m_high = figures->previous_high;
  d.vwap = score.vwap;
  d.buy_ratio_60s = score.buy_ratio_60s;
  d.tradable_reason = std::move(tradable_reason);

  // Each condition is worked out even after one has failed, so the reason can list them all. An
  // absent ratio, VWAP or buy ratio counts as not held. The drawdown limits are inclusive at both
  // ends.
  const std::array<bool, 7> held = {
      d.score >= ENTRY_SCORE_THRESHOLD,
      d.drawdown_pct >= DRAWDOWN_MIN_PCT && d.drawdown_pct <= DRAWDOWN_MAX_PCT,
      d.pullback_volume_ratio && *d.pullback_volume_ratio <= PULLBACK_VOLUME_MAX_RATIO,
      d.vwap && price >= *d.vwap,
      d.buy_ratio_60s && *d.buy_ratio_60s >= BUY_RATIO_MIN,
      price >= d.previous_5m_high * BREAKOUT_TOLERANCE,
      tradable,
  };
  const auto& labels = entry_check_labels();
  // These views point into the static labels, which outlive this call.
  std::vector<std::string_view> failed;
  for (std::size_t i = 0; i < held.size(); ++i) {
    d.checks.emplace_back(labels[i], held[i]);
    if (!held[i]) failed.push_back(labels[i]);
  }

  EntrySignal entry;
  // One failed condition is enough to withhold the signal; no condition outweighs another.
  entry.signal = failed.empty();
  entry.reason = entry.signal ? std::string(kEntryReasonMet)
                              : std::string(kEntryReasonUnmetPrefix) + _joined(failed, ", ");
  entry.detail = std::move(d);
  return entry;
}

}  // namespace engine
