#pragma once
// An exit proposed by the exit rules, or built by the exit confirmation from
// what the user sold.
#include <map>
#include <optional>
#include <string>

#include "base/json.hpp"

namespace positions {

struct ExitAction {
  std::string type;    // kFullExit or kPartialExit
  std::string reason;  // the reason text
  base::Json qty_pct;  // percent of the entry quantity; a full exit carries the remaining share
  // Take-profit actions alone carry it: "tp1_done" or "tp2_done" set to true.
  std::optional<std::map<std::string, bool>> marks;

  bool operator==(const ExitAction&) const = default;
};

// Keys in the order type, reason, qty_pct, then marks only when present.
void to_json(base::Json& out, const ExitAction& action);
void from_json(const base::Json& value, ExitAction& action);

}  // namespace positions
