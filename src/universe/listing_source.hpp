#pragma once
// The daily exchange listing files, one per calendar date, on the listing host.
#include <chrono>
#include <string>
#include <string_view>

#include "base/time.hpp"
#include "universe/listing_table.hpp"

namespace universe::detail {

// Path of a date's file under base::endpoints().listing_base; {date} is YYYY-MM-DD.
inline constexpr std::string_view _KRX_CACHE_CSV_PATH =
    "/FinanceData/fdr_krx_data_cache/refs/heads/master/data/listing/krx/{date}.csv";

// Calendar dates tried for the listing, today included.
inline constexpr int _KRX_LOOKBACK_DAYS = 5;

// Time limit of one listing-file request, the same as a market-data request.
inline constexpr std::chrono::milliseconds _KRX_REQUEST_TIMEOUT{10'000};

// The local calendar date `days_back` days before the date of `now`.
std::chrono::year_month_day _local_date_back(base::Instant now, int days_back);

std::string _format_listing_date(std::chrono::year_month_day date);
std::string _krx_csv_url(std::chrono::year_month_day date);

// Body of one date's file. Throws base::HttpError when the host cannot be
// reached and std::runtime_error for an answer other than 2xx (404: no file yet).
std::string _fetch_listing_text(std::chrono::year_month_day date);

// One date's file, fetched and parsed; a parse failure names the date.
ListingTable _fetch_listing_table(std::chrono::year_month_day date);

// The listing of the most recent of the last five local dates (counted from
// `now`) whose file can be fetched and parsed. Throws the last date's failure
// when none can.
ListingTable _fetch_krx_listing_df(base::Instant now = base::system_now());

}  // namespace universe::detail
