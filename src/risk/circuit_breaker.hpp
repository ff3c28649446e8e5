#pragma once
// The circuit breaker over confirmed results: whether new entry alerts may be
// sent now. Pure: it works on the positions it is handed and a reference time.
#include <chrono>
#include <optional>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "positions/position.hpp"
#include "risk/risk_gate.hpp"

namespace risk {

// Each closed position counts as if it had used this share of the capital.
inline constexpr double kPositionSizeFactor = 0.125;

// The four risk settings with their defaults, in AppSettings order.
const base::Json& DEFAULT_SETTINGS();

// The position's realized result in percent: the average of its exits' returns
// weighted by their quantities. Absent without events or with weights summing
// to zero. Throws base::NumberError for a missing or unusable number.
std::optional<double> position_realized_pnl_pct(const positions::Position& position);

// The gate for `now` (the current time when absent), from every recorded
// position and the capital in won. `settings` (null or an object, typically
// the whole AppSettings record) overrides the defaults key by key. Throws for
// an unreadable event time, a position without entry price or status, or a
// setting that is not a number.
RiskGate check_risk_gate(const std::vector<positions::Position>& all_positions, double capital,
                         const base::Json& settings = nullptr,
                         std::optional<base::Instant> now = std::nullopt);

namespace detail {

// The closed positions whose last event is dated `date`, read in the offset it
// was written with, in list order.
std::vector<positions::Position> _closed_today(const std::vector<positions::Position>& positions,
                                               std::chrono::year_month_day date);

}  // namespace detail
}  // namespace risk
