#pragma once
// The engine's hot path: the numeric members of the server's records, read as
// base::number_member reads them (a JSON number or numeric text; a missing or
// non-numeric value raises base::NumberError naming the member), only faster.
// One candidate takes over a thousand such reads per cycle, so these are
// inline, walk the members as the plain list they are stored in, and take the
// server's plain numeric text on a quick path that gives the same double.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/numbers.hpp"
#include "base/plain_decimal.hpp"

namespace engine::detail {

inline double _number_value(const base::Json& value, std::string_view key) {
  if (const auto* text = value.get_ptr<const std::string*>())
    if (auto number = base::parse_plain_decimal(*text)) return *number;
  if (value.is_number()) return value.get<double>();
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
// "openPrice", "highPrice").
inline bool _same_name(const std::string& name, std::string_view key) {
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

// The member `key` of `object`, or null when it has none (or is no object).
// The walk starts at position `hint`, where the previous record of the same
// shape held the key, and leaves there the position it was found at: the
// server writes the members of its records in a fixed order.
inline const base::Json* _find_member(const base::Json& object, std::string_view key,
                                      std::size_t& hint) {
  const auto* members = object.get_ptr<const base::Json::object_t*>();
  if (!members) return nullptr;
  const std::size_t count = members->size();
  if (hint >= count) hint = 0;
  for (std::size_t step = 0, at = hint; step < count; ++step, at = at + 1 == count ? 0 : at + 1) {
    const auto& [name, value] = members->data()[at];
    if (_same_name(name, key)) {
      hint = at;
      return &value;
    }
  }
  return nullptr;
}

inline double _number_at(const base::Json& object, std::string_view key, std::size_t& hint) {
  if (const base::Json* value = _find_member(object, key, hint)) return _number_value(*value, key);
  return base::number_member(object, key);  // raises the error that fits
}

inline double _number_member(const base::Json& object, std::string_view key) {
  std::size_t hint = 0;
  return _number_at(object, key, hint);
}

// Reads the same number members from a run of records of one shape.
template <std::size_t N>
class NumberMembers {
 public:
  explicit constexpr NumberMembers(const std::array<std::string_view, N>& keys) : keys_(keys) {}

  std::array<double, N> read(const base::Json& record) {
    std::array<double, N> out{};
    for (std::size_t k = 0; k < N; ++k) out[k] = _number_at(record, keys_[k], hints_[k]);
    return out;
  }

 private:
  std::array<std::string_view, N> keys_;
  std::array<std::size_t, N> hints_{};
};

}  // namespace engine::detail
