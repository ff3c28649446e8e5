#pragma once
// Reading the market-data records the engine is handed. Lists and texts that
// are not what the server sends raise DataError; numbers go through
// base::number_member, which raises base::NumberError naming the member.
#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace engine {

// A market-data record or list of the wrong shape (not a list, a missing or
// unreadable text member). Both this and base::NumberError derive from
// std::invalid_argument, so a caller can catch them as one.
class DataError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

namespace detail {

// `value` as a list: an array as it is, null (no list at all) as an empty one.
// Throws DataError naming `what` for anything else.
const base::Json& _as_list(const base::Json& value, std::string_view what);

// base::number_member, with the server's plain numeric text read on a quick
// path that gives the same double. The engine reads over a thousand numbers
// per candidate and cycle, so this and NumberMembers are its hot path.
double _number_member(const base::Json& object, std::string_view key);

// Number member `key` of `object` read as _number_member reads it. The lookup
// starts at position `hint`, where the previous record of the same shape held
// the key, and leaves there the position it was found at: the server writes
// the members of its records in a fixed order.
double _number_at(const base::Json& object, std::string_view key, std::size_t& hint);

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

// Text member `key` of `object`; throws DataError when missing or not text.
const std::string& _text_member(const base::Json& object, std::string_view key);

// Number member `key` read with base::to_number; absent when missing or null.
std::optional<double> _optional_number_member(const base::Json& object, std::string_view key);

// How the system's own records write a value that may be absent.
base::Json _number_or_null(const std::optional<double>& value);

}  // namespace detail
}  // namespace engine
