#include "engine/records.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "base/plain_decimal.hpp"
#include "base/text.hpp"

namespace engine::detail {
namespace {

// A bad value quoted in an error message, cut short: a whole list can be large.
std::string _shown(const base::Json& value) {
  return base::utf8_prefix(base::dump_json(value, -1), 200);
}

}  // namespace

const base::Json& _as_list(const base::Json& value, std::string_view what) {
  static const base::Json empty = base::Json::array();
  if (value.is_array()) return value;
  if (value.is_null()) return empty;
  throw DataError(fmt::format("'{}' 값이 목록이 아닙니다: {}", what, _shown(value)));
}

namespace {

double _number_value(const base::Json& value, std::string_view key) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string())
    if (auto number = base::parse_plain_decimal(value.get_ref<const std::string&>()))
      return *number;
  return base::to_number(value, key);
}

template <typename Word>
bool _word_equal(const char* a, const char* b) {
  Word x, y;
  std::memcpy(&x, a, sizeof x);
  std::memcpy(&y, b, sizeof y);
  return x == y;
}

// Whether a member name equals `key`, compared as overlapping 8- or 4-byte
// words: the names of one record often share their length ("timestamp",
// "openPrice", "highPrice"), and this runs for every number read.
bool _same_name(const std::string& name, std::string_view key) {
  const std::size_t n = key.size();
  if (name.size() != n) return false;
  const char* a = name.data();
  const char* b = key.data();
  if (n >= 8)
    return _word_equal<std::uint64_t>(a, b) && _word_equal<std::uint64_t>(a + n - 8, b + n - 8) &&
           (n <= 16 || std::memcmp(a + 8, b + 8, n - 16) == 0);
  if (n >= 4)
    return _word_equal<std::uint32_t>(a, b) && _word_equal<std::uint32_t>(a + n - 4, b + n - 4);
  return std::memcmp(a, b, n) == 0;
}

// The member `key` of `object`, or null when it has none (or is no object),
// looked for from position `hint` on; see _number_at.
const base::Json* _find_member(const base::Json& object, std::string_view key, std::size_t& hint) {
  if (!object.is_object()) return nullptr;
  // The members as the plain list they are stored in: a record has a handful
  // of them, and the JSON library's find costs several times as much.
  const auto& members = object.get_ref<const base::Json::object_t&>();
  const std::size_t count = members.size();
  if (hint >= count) hint = 0;
  for (std::size_t step = 0, at = hint; step < count; ++step, at = at + 1 == count ? 0 : at + 1) {
    const auto& [name, value] = members.data()[at];
    if (_same_name(name, key)) {
      hint = at;
      return &value;
    }
  }
  return nullptr;
}

}  // namespace

double _number_at(const base::Json& object, std::string_view key, std::size_t& hint) {
  if (const base::Json* value = _find_member(object, key, hint)) return _number_value(*value, key);
  return base::number_member(object, key);  // raises the error that fits
}

double _number_member(const base::Json& object, std::string_view key) {
  std::size_t hint = 0;
  return _number_at(object, key, hint);
}

const std::string& _text_member(const base::Json& object, std::string_view key) {
  if (!object.is_object()) throw DataError(fmt::format("'{}' 값을 읽을 객체가 아닙니다", key));
  auto it = object.find(key);
  if (it == object.end()) throw DataError(fmt::format("'{}' 항목이 없습니다", key));
  if (!it->is_string())
    throw DataError(fmt::format("'{}' 값이 텍스트가 아닙니다: {}", key, _shown(*it)));
  return it->get_ref<const std::string&>();
}

std::optional<double> _optional_number_member(const base::Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return base::to_number(*it, key);
}

base::Json _number_or_null(const std::optional<double>& value) {
  return value ? base::Json(*value) : base::Json(nullptr);
}

}  // namespace engine::detail
