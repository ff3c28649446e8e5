#pragma once
// The risk decision with the counters it was made from.
#include <string>

#include "base/json.hpp"

namespace risk {

struct RiskGate {
  bool allow_entry = true;     // whether new entry alerts may be sent now
  std::string reason;          // "정상" when allowed, else the text of the blocking rule
  int consecutive_losses = 0;  // today's current losing streak
  double daily_pnl_pct = 0;    // today's realized result, percent of the capital

  bool operator==(const RiskGate&) const = default;
};

// Keys in the order allow_entry, reason, consecutive_losses, daily_pnl_pct.
void to_json(base::Json& out, const RiskGate& gate);
void from_json(const base::Json& value, RiskGate& gate);

}  // namespace risk
