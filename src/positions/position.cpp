/*
 * Converts a Position to and from its stored JSON object and gives callers a checked entry price.
 * Reading checks the kind of texts, flags and the event list but takes number members as they are,
 * so a bad price fails only once something converts it. Unknown members travel through `extra`.
 */
#include "positions/position.hpp"

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "positions/record_error.hpp"
#include "positions/record_json.hpp"

namespace positions {

void to_json(base::Json& out, const Position& position) {
  base::Json events = base::Json::array();
  for (const auto& e : position.events) events.push_back(e);
  out = base::Json::object();
  out["id"] = position.id;
  out["code"] = position.code;
  out["name"] = position.name;
  out["entry_price"] = position.entry_price;
  out["entry_time"] = position.entry_time;
  out["peak_price"] = position.peak_price;
  out["structural_stop_price"] = position.structural_stop_price;
  out["remaining_pct"] = position.remaining_pct;
  out["tp1_done"] = position.tp1_done;
  out["tp2_done"] = position.tp2_done;
  out["status"] = position.status;
  out["events"] = std::move(events);
  detail::_append_members(out, position.extra);
}

void from_json(const base::Json& value, Position& position) {
  using namespace detail;
  _require_object(value, "포지션 기록");
  // Filled apart and moved over at the end, so a throw halfway leaves the caller's `position` as
  // it was.
  Position p;
  p.id = _text_or_empty(value, "id");
  p.code = _text_or_empty(value, "code");
  p.name = _text_or_empty(value, "name");
  p.entry_price = _value_or_null(value, "entry_price");
  p.entry_time = _text_or_empty(value, "entry_time");
  p.peak_price = _value_or_null(value, "peak_price");
  p.structural_stop_price = _value_or_null(value, "structural_stop_price");
  // A missing member becomes null here, not the 100 a new Position starts with; `status` likewise
  // turns empty, not "open".
  p.remaining_pct = _value_or_null(value, "remaining_pct");
  p.tp1_done = _flag_or_false(value, "tp1_done");
  p.tp2_done = _flag_or_false(value, "tp2_done");
  p.status = _text_or_empty(value, "status");
  const base::Json events = _value_or_null(value, "events");
  if (!events.is_null() && !events.is_array())
    throw RecordError("'events' 값이 목록이 아닙니다: " + base::quoted_json(events));
  if (events.is_array())
    for (const auto& e : events) p.events.push_back(e.get<ExitEvent>());
  // Must list each key read above: one left out would also land in `extra`, which operator==
  // compares.
  p.extra = _other_members(value, {"id", "code", "name", "entry_price", "entry_time", "peak_price",
                                   "structural_stop_price", "remaining_pct", "tp1_done", "tp2_done",
                                   "status", "events"});
  position = std::move(p);
}

double entry_price_won(const Position& position) {
  const double price = detail::_number_value(position.entry_price, "entry_price").get<double>();
  // Negated so that a NaN would fail as well; 0 and -5 throw, 0.5 passes.
  if (!(price > 0))
    throw base::NumberError(fmt::format("'entry_price' 값이 0보다 커야 합니다: {}",
                                        base::format_as_held(position.entry_price)));
  return price;
}

}  // namespace positions
