/*
 * Converts an ExitEvent to JSON and back without dropping members it does not know: reading
 * gathers them in extra, and writing puts them after the known ones.
 */
#include "positions/exit_event.hpp"

#include "positions/record_json.hpp"

namespace positions {

void to_json(base::Json& out, const ExitEvent& event) {
  out = base::Json::object();
  out["time"] = event.time;
  out["type"] = event.type;
  out["reason"] = event.reason;
  out["qty_pct"] = event.qty_pct;
  out["price"] = event.price;
  detail::_append_members(out, event.extra);
}

void from_json(const base::Json& value, ExitEvent& event) {
  using namespace detail;
  _require_object(value, "청산 기록");
  ExitEvent e;
  e.time = _text_or_empty(value, "time");
  e.type = _text_or_empty(value, "type");
  e.reason = _text_or_empty(value, "reason");
  e.qty_pct = _value_or_null(value, "qty_pct");
  e.price = _value_or_null(value, "price");
  // Has to name each member read above; one left out would land in extra as well.
  e.extra = _other_members(value, {"time", "type", "reason", "qty_pct", "price"});
  event = std::move(e);
}

}  // namespace positions
