#pragma once
// The result of every market-data operation: either the answer's payload
// members or a failure text. Operations return it instead of throwing.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace market {

// What kind of failure a result is: the server refused the keys, no answer
// came at all (connection, time-out), or anything else.
enum class ApiFailure { none, auth_refused, unreachable, other };

struct ApiResult {
  bool ok = false;
  std::string error;  // set when !ok
  ApiFailure failure = ApiFailure::none;
  base::Json data =
      base::Json::object();  // the payload members when ok (items, candles, asks, bids, ...)

  // Member of `data`, or a null value when absent (or when `data` is no object).
  const base::Json& operator[](std::string_view member) const;

  // {"ok": true, members...} or {"ok": false, "error": "..."}
  base::Json to_json() const;

  static ApiResult success(base::Json members);
  static ApiResult failed(std::string error, ApiFailure kind = ApiFailure::other);
};

// What the client has met so far in this process, over every operation: a
// cycle compares two of these to learn whether it read anything.
struct FeedRecord {
  std::uint64_t answers = 0;   // operations answered with data
  std::uint64_t failures = 0;  // operations that failed
  ApiFailure last_failure = ApiFailure::none;
  std::string last_error;
};
FeedRecord feed_record();

namespace detail {
void _note_result(const ApiResult& result);
}  // namespace detail

}  // namespace market
