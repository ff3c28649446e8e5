#pragma once
// One market's movers of the latest daily listing, by trading value.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "universe/candidate.hpp"
#include "universe/listing_source.hpp"
#include "universe/listing_table.hpp"

namespace universe::detail {

// Members of a cached listing row, in their stored order; "Code" and "Name"
// are text, the others JSON numbers as read.
inline constexpr std::array<std::string_view, 8> _CACHE_ROW_COLUMNS{
    "Code", "Name", "Close", "ChagesRatio", "Amount", "Open", "Low", "Volume"};

// The rows of `market` that pass the name, code and missing-value filters, in
// file order, as cache rows. Throws when a column is absent or a value is not
// a number, so that the cache stands in for a listing that cannot be trusted.
std::vector<base::Json> _select_market_rows(const ListingTable& listing, std::string_view market);

// A cache row read for the numeric filters.
struct DailyRow {
  Candidate candidate;
  double open = 0;
  double low = 0;
};
// Absent for a row that is not an object or lacks a readable member.
std::optional<DailyRow> _read_daily_row(const base::Json& row, std::string_view market);

// Change, price, trading value (condition B), low below open (J), close above open (L).
bool _passes_daily_filters(const DailyRow& row);

// At most `n` movers of `market`, trading value descending. Fetches the
// listing afresh and stores the market's rows in the cache; when the listing
// fails, the cached rows of the market stand in, whatever their age. Throws the
// listing's failure when the cache holds no rows for the market either.
// `host` carries a listing outage between the calls of one build.
std::vector<Candidate> _get_gainers(std::string_view market, int n,
                                    std::optional<base::Instant> now = std::nullopt,
                                    ListingHostState* host = nullptr);

std::vector<Candidate> _get_kospi_gainers_with_amount(
    int n = 60, std::optional<base::Instant> now = std::nullopt, ListingHostState* host = nullptr);
std::vector<Candidate> _get_kosdaq_gainers(int n = 60,
                                           std::optional<base::Instant> now = std::nullopt,
                                           ListingHostState* host = nullptr);

}  // namespace universe::detail
