#pragma once
// The daily listing file of a date, in the exact layout of the real files:
// UTF-8 with a byte-order mark, a header whose first column is an unnamed row
// label, one row per listed stock in descending market value, "\n" line ends.
#include <cstdint>
#include <string>

#include "sim/model/stock_catalog.hpp"
#include "sim/model/trading_calendar.hpp"

namespace sim {

inline constexpr const char* kListingHeader =
    ",Code,ISU_CD,Name,Market,Dept,Close,ChangeCode,Changes,ChagesRatio,Open,High,Low,Volume,"
    "Amount,Marcap,Stocks,MarketId";

std::string listing_csv(const StockCatalog& catalog, Date date, std::uint64_t seed);

// The stock's international code: "KR7" + code + "00" + check digit.
std::string isin_of(const std::string& code);

}  // namespace sim
