/*
 * Checks a position against the exit rules at one price and one moment and proposes at most one
 * action. check_exit lays the given settings over the defaults, then tries the rules in a fixed
 * order in which the first that applies wins, full exits ahead of take-profits. The position is
 * not changed here: tp1_done and tp2_done are set when the exit is recorded, so a take-profit is
 * proposed again at each check until then, as long as its price holds.
 */
#include "positions/exit_rules.hpp"

#include <chrono>
#include <cmath>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/numbers.hpp"
#include "base/rule_settings.hpp"
#include "base/settings.hpp"
#include "positions/record_json.hpp"

namespace positions {
namespace {

using namespace std::chrono;

constexpr std::string_view kForceExitReason = "장마감청산(15:00)";
constexpr std::string_view kFixedStopReason = "고정손절(-{}%)";
constexpr std::string_view kStructuralStopReason = "구조손절(눌림 저점 이탈)";
constexpr std::string_view kMaxHoldingReason = "최대보유시간({}분) 경과";
constexpr std::string_view kNoProgressReason = "무반응청산({}분 내 +{}% 미도달)";
constexpr std::string_view kTrailingReason = "추적청산(고점 대비 -{}%)";
constexpr std::string_view kTakeProfit2Reason = "2차익절(+{}%)";
constexpr std::string_view kTakeProfit1Reason = "1차익절(+{}%)";

constexpr std::string_view kBadForceExitTime =
    "'force_exit_time' 값이 HH:MM:SS 형식이 아닙니다: {}";
constexpr std::string_view kBadEntryTime = "'entry_time' 값을 시각으로 읽을 수 없습니다: {}";

using base::RuleSetting;

// Member order matters: read_settings fills the struct by position, and the RuleSetting members
// share one type, so swapping two would still compile.
struct ExitSettings {
  RuleSetting stop_loss_pct, take_profit_1_pct, take_profit_1_qty_pct, take_profit_2_pct,
      take_profit_2_qty_pct, trailing_stop_pct, no_progress_minutes, no_progress_min_gain_pct,
      max_holding_minutes;
  microseconds force_exit_time;  // time of day in KST
};

// Accepts exactly eight characters: "09:30:00" passes, while "9:30:00" and "24:00:00" throw. A
// value that is not a string is treated as empty text and throws too.
microseconds parse_time_of_day(const base::Json& value) {
  const std::string text = value.is_string() ? value.get<std::string>() : "";
  auto two_digits = [&](std::size_t at, int limit) {
    const char a = text[at], b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    const int v = (a - '0') * 10 + (b - '0');
    return v < limit ? v : -1;
  };
  // The length is tested first, so the indexing here and in two_digits stays inside the text.
  if (text.size() == 8 && text[2] == ':' && text[5] == ':') {
    const int h = two_digits(0, 24), m = two_digits(3, 60), s = two_digits(6, 60);
    if (h >= 0 && m >= 0 && s >= 0) return hours{h} + minutes{m} + seconds{s};
  }
  throw std::invalid_argument(fmt::format(kBadForceExitTime, base::quoted_json(value)));
}

ExitSettings read_settings(const base::Json& given) {
  // The settings are all converted at each check, so a bad one throws even when its rule would not
  // have applied.
  const base::Json merged = base::merge_settings(DEFAULT_SETTINGS(), given);
  return {base::rule_setting(merged, "stop_loss_pct"),
          base::rule_setting(merged, "take_profit_1_pct"),
          base::rule_setting(merged, "take_profit_1_qty_pct"),
          base::rule_setting(merged, "take_profit_2_pct"),
          base::rule_setting(merged, "take_profit_2_qty_pct"),
          base::rule_setting(merged, "trailing_stop_pct"),
          base::rule_setting(merged, "no_progress_minutes"),
          base::rule_setting(merged, "no_progress_min_gain_pct"),
          base::rule_setting(merged, "max_holding_minutes"),
          parse_time_of_day(merged.at("force_exit_time"))};
}

base::Instant entry_instant(const Position& position) {
  auto parsed = base::parse_iso8601(position.entry_time);
  if (!parsed) throw std::invalid_argument(fmt::format(kBadEntryTime, position.entry_time));
  return parsed->instant();
}

microseconds kst_time_of_day(base::Instant t) {
  const auto wall = base::to_kst_wall(t);
  return wall - floor<days>(wall);
}

ExitAction full_exit(const Position& position, std::string reason) {
  return {std::string(kFullExit), std::move(reason),
          detail::_number_value(position.remaining_pct, "remaining_pct"), std::nullopt};
}

ExitAction take_profit(std::string reason, const RuleSetting& qty, const char* mark) {
  return {std::string(kPartialExit), std::move(reason), qty.held,
          std::map<std::string, bool>{{mark, true}}};
}

}  // namespace

const base::Json& DEFAULT_SETTINGS() {
  // Built once, on first use. A new rule setting needs its key in this list as well as a member in
  // ExitSettings, or it has no default.
  static const base::Json defaults = [] {
    const base::Json& app = base::DEFAULT_APP_SETTINGS();
    base::Json d = base::Json::object();
    for (const char* key :
         {"stop_loss_pct", "take_profit_1_pct", "take_profit_1_qty_pct", "take_profit_2_pct",
          "take_profit_2_qty_pct", "trailing_stop_pct", "no_progress_minutes",
          "no_progress_min_gain_pct", "max_holding_minutes", "force_exit_time"})
      d[key] = app.at(key);
    return d;
  }();
  return defaults;
}

std::optional<ExitAction> check_exit(const Position& position, const base::Json& price_value,
                                     const base::Json& settings, std::optional<base::Instant> now) {
  const ExitSettings s = read_settings(settings);
  const base::Instant ref = base::now_or(now);
  // Fractional, so 90 seconds count as 1.5 minutes.
  const double minutes_held =
      duration<double, minutes::period>(ref - entry_instant(position)).count();
  const double price = detail::_number_value(price_value, "현재가").get<double>();
  const double entry = entry_price_won(position);
  // The stored peak is used as it stands: a current price above it does not raise it here, so that
  // has to happen before the call.
  const double peak = base::to_number(position.peak_price, "peak_price");

  if (kst_time_of_day(ref) >= s.force_exit_time)
    return full_exit(position, std::string(kForceExitReason));
  if (price <= entry * (1 - s.stop_loss_pct.value / 100))
    return full_exit(position, fmt::format(kFixedStopReason, s.stop_loss_pct.shown()));
  if (!position.structural_stop_price.is_null()) {
    const double stop = base::to_number(position.structural_stop_price, "structural_stop_price");
    // Zero counts as no structural stop, just as null does.
    if (stop != 0 && price <= stop) return full_exit(position, std::string(kStructuralStopReason));
  }
  if (minutes_held >= s.max_holding_minutes.value)
    return full_exit(position, fmt::format(kMaxHoldingReason, s.max_holding_minutes.shown()));
  // Measured on the peak, not the current price: entry 10000 with peak 10150 made 1.5%, which
  // misses a 2% minimum. Once the peak has reached the minimum, a later fall does not trigger this
  // rule.
  if (minutes_held >= s.no_progress_minutes.value &&
      (peak - entry) / entry * 100 < s.no_progress_min_gain_pct.value)
    return full_exit(position, fmt::format(kNoProgressReason, s.no_progress_minutes.shown(),
                                           s.no_progress_min_gain_pct.shown()));
  // Stands before the second take-profit: with entry 10000, peak 11000, a 5% trail and a 4% second
  // target, a price of 10440 meets both and gives a full exit.
  if (position.tp1_done && price <= peak * (1 - s.trailing_stop_pct.value / 100))
    return full_exit(position, fmt::format(kTrailingReason, s.trailing_stop_pct.shown()));
  if (position.tp1_done && !position.tp2_done &&
      price >= entry * (1 + s.take_profit_2_pct.value / 100))
    return take_profit(fmt::format(kTakeProfit2Reason, s.take_profit_2_pct.shown()),
                       s.take_profit_2_qty_pct, "tp2_done");
  // A price that jumps past both targets still proposes the first one, as the second needs
  // tp1_done.
  if (!position.tp1_done && price >= entry * (1 + s.take_profit_1_pct.value / 100))
    return take_profit(fmt::format(kTakeProfit1Reason, s.take_profit_1_pct.shown()),
                       s.take_profit_1_qty_pct, "tp1_done");
  return std::nullopt;
}

}  // namespace positions
