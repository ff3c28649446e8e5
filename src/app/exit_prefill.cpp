/*
 * Carries an exit alert over to the exit dialog: exit_alert_seen reduces the event to its action
 * and price, and exit_prefill sets that against the share the position still holds.
 */
#include "app/exit_prefill.hpp"

#include <algorithm>

#include "base/numbers.hpp"

namespace app {

std::optional<ExitAlertSeen> exit_alert_seen(const AlertEvent& alert) {
  if (alert.kind != AlertKind::exit || !alert.action || alert.position_id.empty())
    return std::nullopt;
  return ExitAlertSeen{*alert.action, alert.price};
}

ExitPrefill exit_prefill(const positions::Position& position,
                         const std::optional<ExitAlertSeen>& alert) {
  const double remaining = base::to_number(position.remaining_pct, "remaining_pct");
  if (!alert) return {"", base::format_plain(remaining)};
  double qty = remaining;
  // With 30 remaining, an alert for 50 gives 30; a quantity that is not numeric also leaves all
  // 30.
  if (base::is_numeric(alert->action.qty_pct))
    qty = std::min(remaining, base::to_number(alert->action.qty_pct, "qty_pct"));
  return {base::format_plain(alert->price), base::format_plain(qty)};
}

}  // namespace app
