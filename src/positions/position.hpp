#pragma once
// One recorded entry with its exit history, as stored in the positions file.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "positions/exit_event.hpp"

namespace positions {

inline constexpr std::string_view kStatusOpen = "open";
inline constexpr std::string_view kStatusClosed = "closed";
// How the window and the journal name the two states; the file keeps the codes above.
inline constexpr std::string_view kStatusOpenText = "보유 중";
inline constexpr std::string_view kStatusClosedText = "청산 완료";

// The Korean word for a stored status code; an unknown code as it is stored.
inline std::string status_text(std::string_view status) {
  if (status == kStatusOpen) return std::string(kStatusOpenText);
  if (status == kStatusClosed) return std::string(kStatusClosedText);
  return std::string(status);
}

// Numbers are JSON values so that a whole number stays whole and a decimal
// decimal through every read and write ("60" versus "60.0").
struct Position {
  std::string id;                    // eight lowercase hexadecimal digits
  std::string code;                  // exchange code
  std::string name;                  // stock name
  base::Json entry_price;            // fill price in won, > 0
  std::string entry_time;            // base::format_kst_iso form
  base::Json peak_price;             // highest price seen since entry, in won
  base::Json structural_stop_price;  // the user's stop in won, or null
  base::Json remaining_pct = 100;    // percent of the entry quantity still held
  bool tp1_done = false;
  bool tp2_done = false;
  std::string status{kStatusOpen};  // kStatusOpen or kStatusClosed; empty when the file lacks it
  std::vector<ExitEvent> events;    // oldest first
  base::Json extra = base::Json::object();  // members beyond these, written back after them

  bool operator==(const Position&) const = default;
};

// Keys in the stored order: id, code, name, entry_price, entry_time,
// peak_price, structural_stop_price, remaining_pct, tp1_done, tp2_done,
// status, events.
void to_json(base::Json& out, const Position& position);
// Missing members read as empty, false or null; members of the wrong kind
// raise RecordError.
void from_json(const base::Json& value, Position& position);

// The entry price in won. The rules divide by it, so a missing, non-numeric,
// non-finite or non-positive one throws base::NumberError.
double entry_price_won(const Position& position);

}  // namespace positions
