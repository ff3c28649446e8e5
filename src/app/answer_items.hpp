#pragma once
// Reading the members of market-data answers that the candidate scan and the
// position watch act on, the same way wherever an answer is read (live, or
// played back from a day's record).
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "market/api_result.hpp"

namespace app {

// Element 0 of a price answer's items, when the answer is usable.
const base::Json* first_price_item(const market::ApiResult& result);

// A member that an ok answer must carry. Its absence fails the cycle instead
// of reading as an empty list: a warnings answer without `items` must not pass
// for a stock without warnings.
const base::Json& required_member(const market::ApiResult& result, std::string_view member);

// The price item of `code` in a prices answer: the item whose `symbol` is the
// code; an answer for that one code alone gives its first item, as documented.
const base::Json* price_item_of(const market::ApiResult& result, const std::string& code,
                                std::size_t codes_asked);

// Prices of `codes` by code, from one answer; a code the answer lacks, or
// whose price does not read, is absent. An answer about one code needs no
// symbol: its first item is the price, as for a candidate.
void read_price_items(const std::vector<std::string>& codes, const market::ApiResult& result,
                      std::map<std::string, double, std::less<>>& prices);

// A prices answer of the streamed trades' last prices, for a prices request
// not answered in time: for each code with a newest trade (null: none), an
// item with its `symbol` and that trade's price as `lastPrice`.
market::ApiResult prices_from_trades(
    const std::vector<std::pair<std::string, const base::Json*>>& newest_trades);

}  // namespace app
