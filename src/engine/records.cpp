/*
 * Turns loosely shaped JSON into lists, texts and optional numbers for the engine's calculations,
 * raising an exception that names the offending value where a shape is wrong.
 */
#include "engine/records.hpp"

#include <fmt/format.h>

#include "base/error_texts.hpp"
#include "base/numbers.hpp"

namespace engine::detail {

const base::Json& _as_list(const base::Json& value, std::string_view what) {
  // Static because a reference to it is returned for null and must stay valid after the call.
  static const base::Json empty = base::Json::array();
  if (value.is_array()) return value;
  if (value.is_null()) return empty;
  throw DataError(fmt::format("'{}' 값이 목록이 아닙니다: {}", what, base::quoted_json(value)));
}

const std::string& _text_member(const base::Json& object, std::string_view key) {
  if (!object.is_object()) throw DataError(fmt::format("'{}' 값을 읽을 객체가 아닙니다", key));
  auto it = object.find(key);
  if (it == object.end()) throw DataError(fmt::format("'{}' 항목이 없습니다", key));
  if (!it->is_string())
    throw DataError(
        fmt::format("'{}' 값이 {}: {}", key, base::kNotTextTail, base::quoted_json(*it)));
  // The reference points into `object`, so the caller must keep that object alive and unchanged
  // while using the text.
  return it->get_ref<const std::string&>();
}

std::optional<double> _optional_number_member(const base::Json& object, std::string_view key) {
  auto it = object.find(key);
  // Only absence and null mean "no value"; text that is not a number still raises an error.
  if (it == object.end() || it->is_null()) return std::nullopt;
  return base::to_number(*it, key);
}

base::Json _number_or_null(const std::optional<double>& value) {
  return value ? base::Json(*value) : base::Json(nullptr);
}

}  // namespace engine::detail
