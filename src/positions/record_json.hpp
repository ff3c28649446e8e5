#pragma once
// Reading the members of the module's records from JSON. A missing member reads
// as empty (text), false (flag) or null (number), so a record written by an
// older or newer program still loads; a member of the wrong kind raises
// RecordError. Numbers stay JSON values and are checked where they are used.
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace positions::detail {

// Throws RecordError unless `value` is a JSON object; `what` names the record.
void _require_object(const base::Json& value, std::string_view what);

std::string _text_or_empty(const base::Json& object, std::string_view key);
bool _flag_or_false(const base::Json& object, std::string_view key);
base::Json _value_or_null(const base::Json& object, std::string_view key);

// base::held_number: a finite JSON number as held, numeric text as a decimal.
base::Json _number_value(const base::Json& value, std::string_view what);

// The members of `object` whose keys are not in `known`, in their order.
base::Json _other_members(const base::Json& object, std::initializer_list<std::string_view> known);

// Appends the members of `extra` to `object` after the record's own ones.
void _append_members(base::Json& object, const base::Json& extra);

}  // namespace positions::detail
