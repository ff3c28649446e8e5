/*
 * Reads single members out of a record's JSON object and carries unknown ones across a rewrite.
 * The readers treat a missing key and an explicit null alike; _other_members collects at reading
 * what _append_members puts back at writing.
 */
#include "positions/record_json.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/error_texts.hpp"
#include "base/numbers.hpp"
#include "positions/record_error.hpp"

namespace positions::detail {

// Call this first: the readers below look keys up without checking that they were given an object.
void _require_object(const base::Json& value, std::string_view what) {
  if (!value.is_object())
    throw RecordError(fmt::format("{} 형식이 아닙니다: {}", what, base::quoted_json(value)));
}

std::string _text_or_empty(const base::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  // Nothing is converted: an id stored as the number 5 throws instead of becoming "5".
  if (!it->is_string())
    throw RecordError(
        fmt::format("'{}' 값이 {}: {}", key, base::kNotTextTail, base::quoted_json(*it)));
  return it->get<std::string>();
}

bool _flag_or_false(const base::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return false;
  // The number 1 and the text "true" are refused too.
  if (!it->is_boolean())
    throw RecordError(
        fmt::format("'{}' 값이 {}: {}", key, base::kNotFlagTail, base::quoted_json(*it)));
  return it->get<bool>();
}

base::Json _value_or_null(const base::Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? base::Json() : *it;
}

base::Json _number_value(const base::Json& value, std::string_view what) {
  return base::held_number(value, what);
}

base::Json _other_members(const base::Json& object, std::initializer_list<std::string_view> known) {
  base::Json out = base::Json::object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (std::find(known.begin(), known.end(), it.key()) == known.end()) out[it.key()] = it.value();
  }
  return out;
}

void _append_members(base::Json& object, const base::Json& extra) {
  if (!extra.is_object()) return;
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    // The record's own value wins: with `status` already "closed", an extra `status` of "open" is
    // dropped.
    if (!object.contains(it.key())) object[it.key()] = it.value();
  }
}

}  // namespace positions::detail
