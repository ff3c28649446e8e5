#pragma once
// The result of every market-data operation: either the answer's payload
// members or a failure text. Operations return it instead of throwing.
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace market {

struct ApiResult {
  bool ok = false;
  std::string error;  // set when !ok
  base::Json data =
      base::Json::object();  // the payload members when ok (items, candles, asks, bids, ...)

  // Member of `data`, or a null value when absent (or when `data` is no object).
  const base::Json& operator[](std::string_view member) const;

  // {"ok": true, members...} or {"ok": false, "error": "..."}
  base::Json to_json() const;

  static ApiResult success(base::Json members);
  static ApiResult failure(std::string error);
};

}  // namespace market
