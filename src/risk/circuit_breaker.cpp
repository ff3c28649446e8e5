/*
 * Decides whether new entries are allowed, from the positions closed today. check_risk_gate
 * selects them through _closed_today, turns each into a percentage with position_realized_pnl_pct
 * and orders them by closing time. From that list come the day's result against the capital and
 * the run of losses at its end, which are tested against the daily limit, the stop and the pause
 * in that order. Nothing is remembered between calls: the same positions, capital, settings and
 * time give the same answer.
 */
#include "risk/circuit_breaker.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/numbers.hpp"
#include "base/rule_settings.hpp"
#include "base/settings.hpp"

namespace risk {
namespace {

using positions::Position;
using namespace std::chrono;

constexpr std::string_view kAllowedReason = "정상";
constexpr std::string_view kDailyLimitReason =
    "일일 손실한도(-{}%) 도달 — 오늘 신규 진입 알림 중단";
constexpr std::string_view kStreakStopReason = "연속 {}회 손절 — 오늘 신규 진입 알림 중단";
constexpr std::string_view kStreakPauseReason = "연속 {}회 손절 — {}분간 신규 진입 알림 일시정지";

constexpr std::string_view kBadEventTime = "청산 기록의 'time' 값을 시각으로 읽을 수 없습니다: {}";
constexpr std::string_view kNoStatus = "포지션 {}({})에 'status' 값이 없습니다";

// Needs at least one event, since back() on an empty list is undefined; _closed_today filters
// those positions out before check_risk_gate calls this.
base::ParsedTime last_event_time(const Position& position) {
  const auto& text = position.events.back().time;
  auto parsed = base::parse_iso8601(text);
  if (!parsed) throw std::invalid_argument(fmt::format(kBadEventTime, text));
  return *parsed;
}

struct ClosedToday {
  std::optional<double> result;  // percent
  base::Instant closed_at;       // time of the last event
};

// Kept as RuleSetting rather than plain numbers because the comparisons use value while the
// messages use shown().
struct RiskSettings {
  base::RuleSetting pause, pause_minutes, stop, daily_limit;
};

}  // namespace

// Built once, on first use, from the application's defaults, so the four rules have no second set
// of numbers here. A key missing there throws.
const base::Json& DEFAULT_SETTINGS() {
  static const base::Json defaults = [] {
    const base::Json& app = base::DEFAULT_APP_SETTINGS();
    base::Json d = base::Json::object();
    for (const char* key : {"consecutive_loss_pause", "consecutive_loss_pause_minutes",
                            "consecutive_loss_stop", "daily_loss_limit_pct"})
      d[key] = app.at(key);
    return d;
  }();
  return defaults;
}

// Averages the sales weighted by quantity. With an entry at 10,000, half sold at 11,000 (+10%) and
// half at 9,800 (-2%), it gives (10 * 50 - 2 * 50) / 100 = 4%. Dividing by the quantities actually
// sold makes it the result of the sold part when some is still held. No events, or a total
// quantity of 0, gives no result.
std::optional<double> position_realized_pnl_pct(const Position& position) {
  if (position.events.empty()) return std::nullopt;
  const double entry = positions::entry_price_won(position);
  double weighted = 0, weights = 0;
  for (const auto& event : position.events) {
    const double price = base::to_number(event.price, "price");
    const double qty = base::to_number(event.qty_pct, "qty_pct");
    weighted += (price - entry) / entry * 100 * qty;
    weights += qty;
  }
  if (weights == 0) return std::nullopt;
  return weighted / weights;
}

namespace detail {

std::vector<Position> _closed_today(const std::vector<Position>& positions, year_month_day date) {
  std::vector<Position> out;
  for (const auto& p : positions) {
    // Checked before any filtering, so one position without a status stops the whole check,
    // whatever its date.
    if (p.status.empty()) throw std::invalid_argument(fmt::format(kNoStatus, p.name, p.code));
    if (p.status != positions::kStatusClosed || p.events.empty()) continue;
    // The date of the last event counts: a position partly sold yesterday and finished today
    // belongs to today with all its sales.
    if (year_month_day{floor<days>(last_event_time(p).wall)} == date) out.push_back(p);
  }
  return out;
}

}  // namespace detail

RiskGate check_risk_gate(const std::vector<Position>& all_positions, double capital,
                         const base::Json& settings, std::optional<base::Instant> now) {
  const base::Json merged = base::merge_settings(DEFAULT_SETTINGS(), settings);
  const RiskSettings held{base::rule_setting(merged, "consecutive_loss_pause"),
                          base::rule_setting(merged, "consecutive_loss_pause_minutes"),
                          base::rule_setting(merged, "consecutive_loss_stop"),
                          base::rule_setting(merged, "daily_loss_limit_pct")};
  const double pause = held.pause.value;
  const double pause_minutes = held.pause_minutes.value;
  const double stop = held.stop.value;
  const double daily_limit = held.daily_limit.value;

  // Taken once, so that the choice of today and the pause countdown work from the same moment.
  const base::Instant ref = base::now_or(now);
  const year_month_day today{floor<days>(base::to_kst_wall(ref))};

  std::vector<ClosedToday> closed;
  for (const auto& p : detail::_closed_today(all_positions, today))
    closed.push_back({position_realized_pnl_pct(p), last_event_time(p).instant()});
  // The streak below is read from the end, so order matters; positions closed at the same instant
  // keep the order they were given in.
  std::stable_sort(closed.begin(), closed.end(),
                   [](const auto& a, const auto& b) { return a.closed_at < b.closed_at; });

  double pnl_won = 0;
  for (const auto& c : closed)
    if (c.result) pnl_won += *c.result / 100 * capital * kPositionSizeFactor;

  RiskGate gate;
  // Guards the division. For any other capital the amount cancels out: results of +4% and -6% give
  // -2 times kPositionSizeFactor.
  gate.daily_pnl_pct = capital == 0 ? 0.0 : pnl_won / capital * 100;

  std::optional<base::Instant> last_loss;
  // Counts back from the newest close until one that did not lose; a result of exactly 0 ends the
  // streak, and a close without a result is passed over. Closes of -1, +2, -3, none and -1 in time
  // order give 2. last_loss is the newest loss, where the pause starts.
  for (auto it = closed.rbegin(); it != closed.rend(); ++it) {
    if (!it->result) continue;
    if (*it->result >= 0) break;
    ++gate.consecutive_losses;
    if (!last_loss) last_loss = it->closed_at;
  }

  // The limit is a positive number and reaching it exactly is enough: with 3, a day at -3.0% is
  // stopped. The two rules that hold for the rest of the day come before the pause, so their
  // message wins when several apply.
  if (gate.daily_pnl_pct <= -daily_limit) {
    gate.allow_entry = false;
    gate.reason = fmt::format(kDailyLimitReason, held.daily_limit.shown());
  } else if (gate.consecutive_losses >= stop) {
    gate.allow_entry = false;
    gate.reason = fmt::format(kStreakStopReason, held.stop.shown());
  } else if (gate.consecutive_losses >= pause && last_loss &&
             duration<double>(ref - *last_loss).count() < pause_minutes * 60) {
    // The text gives the time left: a 30-minute pause with the last loss 12.4 minutes ago leaves
    // 17.6, shown as 18.
    const double elapsed_minutes = duration<double, minutes::period>(ref - *last_loss).count();
    gate.allow_entry = false;
    gate.reason = fmt::format(kStreakPauseReason, held.pause.shown(),
                              base::round_half_even(pause_minutes - elapsed_minutes));
  } else {
    gate.reason = kAllowedReason;
  }
  return gate;
}

}  // namespace risk
