#pragma once
// What the exit dialog offers before the user types: the price and the share
// of the exit alert that led to it, so that saving at once records what the
// alert proposed rather than a 0 % sale of everything at the entry price.
#include <optional>
#include <string>

#include "app/monitor_events.hpp"
#include "positions/exit_action.hpp"
#include "positions/position.hpp"

namespace app {

// The last exit alert raised for a position: the action its rule proposed and
// the price the alert was raised at, in won.
struct ExitAlertSeen {
  positions::ExitAction action;
  double price = 0;

  bool operator==(const ExitAlertSeen&) const = default;
};

// What an alert event tells the exit dialog: absent for an entry alert or an
// exit alert without its action.
std::optional<ExitAlertSeen> exit_alert_seen(const AlertEvent& alert);

struct ExitPrefill {
  std::string price;  // empty without an alert: the user types what was really sold at
  std::string qty;    // the alert's share, never more than is still held
};

// The entries' first texts for `position` after `alert` (none: no alert in
// this run), written plainly (17010, 40).
ExitPrefill exit_prefill(const positions::Position& position,
                         const std::optional<ExitAlertSeen>& alert);

}  // namespace app
