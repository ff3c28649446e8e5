/*
 * Converts an ExitAction to JSON and back, keeping absent marks apart from empty ones: without
 * marks no member is written, while an empty map becomes an empty object. Flag names are taken as
 * they come; apply_exit is where unknown ones are refused.
 */
#include "positions/exit_action.hpp"

#include "positions/record_error.hpp"
#include "positions/record_json.hpp"

namespace positions {

void to_json(base::Json& out, const ExitAction& action) {
  out = base::Json::object();
  out["type"] = action.type;
  out["reason"] = action.reason;
  out["qty_pct"] = action.qty_pct;
  if (action.marks) {
    base::Json marks = base::Json::object();
    for (const auto& [flag, value] : *action.marks) marks[flag] = value;
    out["marks"] = std::move(marks);
  }
}

void from_json(const base::Json& value, ExitAction& action) {
  using namespace detail;
  _require_object(value, "청산 동작");
  // Filled aside and moved over at the end, so a throw leaves the caller's action as it was.
  ExitAction a;
  a.type = _text_or_empty(value, "type");
  a.reason = _text_or_empty(value, "reason");
  a.qty_pct = _value_or_null(value, "qty_pct");
  const base::Json marks = _value_or_null(value, "marks");
  if (!marks.is_null()) {
    _require_object(marks, "'marks'");
    a.marks.emplace();
    for (auto it = marks.begin(); it != marks.end(); ++it)
      (*a.marks)[it.key()] = _flag_or_false(marks, it.key());
  }
  action = std::move(a);
}

}  // namespace positions
