#pragma once
// One confirmed exit of a position, as stored in the positions file.
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace positions {

// Exit kinds, shared by ExitEvent and ExitAction.
inline constexpr std::string_view kFullExit = "전량청산";
inline constexpr std::string_view kPartialExit = "부분청산";

struct ExitEvent {
  std::string time;    // confirmation time, base::format_kst_iso form
  std::string type;    // kFullExit or kPartialExit
  std::string reason;  // the exit's reason text
  base::Json qty_pct;  // percent of the entry quantity, whole or decimal as given
  base::Json price;    // exit price in won
  base::Json extra = base::Json::object();  // members beyond these, written back after them

  bool operator==(const ExitEvent&) const = default;
};

// Keys in the stored order: time, type, reason, qty_pct, price.
void to_json(base::Json& out, const ExitEvent& event);
// Missing members read as empty or null; members of the wrong kind raise RecordError.
void from_json(const base::Json& value, ExitEvent& event);

}  // namespace positions
