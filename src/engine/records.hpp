#pragma once
// Reading the market-data records the engine is handed. Lists and texts that
// are not what the server sends raise DataError; numbers (number_members.hpp)
// raise base::NumberError naming the member.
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

// Text member `key` of `object`; throws DataError when missing or not text.
const std::string& _text_member(const base::Json& object, std::string_view key);

// Number member `key` read with base::to_number; absent when missing or null.
std::optional<double> _optional_number_member(const base::Json& object, std::string_view key);

// How the system's own records write a value that may be absent.
base::Json _number_or_null(const std::optional<double>& value);

}  // namespace detail
}  // namespace engine
