/*
 * Converts a RiskGate to and from its JSON record; reading fills a local gate first, so a missing
 * key or wrong type throws before the caller's gate is touched.
 */
#include "risk/risk_gate.hpp"

#include "base/numbers.hpp"

namespace risk {

void to_json(base::Json& out, const RiskGate& gate) {
  out = base::Json::object();
  out["allow_entry"] = gate.allow_entry;
  out["reason"] = gate.reason;
  out["consecutive_losses"] = gate.consecutive_losses;
  out["daily_pnl_pct"] = gate.daily_pnl_pct;
}

void from_json(const base::Json& value, RiskGate& gate) {
  RiskGate g;
  g.allow_entry = value.at("allow_entry").get<bool>();
  g.reason = value.at("reason").get<std::string>();
  g.consecutive_losses = static_cast<int>(base::number_member(value, "consecutive_losses"));
  g.daily_pnl_pct = base::number_member(value, "daily_pnl_pct");
  gate = std::move(g);
}

}  // namespace risk
