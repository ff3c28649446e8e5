#pragma once
// The daily exchange listing files, one per calendar date, on the listing host.
#include <chrono>
#include <optional>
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

// Time limits of one listing-file request. The file is a static one of about
// half a megabyte on a content host, which answers in well under a second:
// nothing at all after four seconds is an outage, not a slow answer, and the
// whole file gets thirty (a slow line still fits). A hanging host then costs
// one such wait per build, not one per date.
inline constexpr std::chrono::milliseconds _KRX_FIRST_BYTE_TIMEOUT{4'000};
inline constexpr std::chrono::milliseconds _KRX_REQUEST_TIMEOUT{30'000};

// The first-byte limit in force (tests shorten it).
std::chrono::milliseconds listing_first_byte_timeout();
void set_listing_first_byte_timeout(std::chrono::milliseconds timeout);

// What one universe build learnt of the listing host: after a transport
// failure (time-out, refused or reset connection, unknown name) the host is
// not asked again in that build, and `outage` holds the failure's text.
struct ListingHostState {
  std::optional<std::string> outage;
};

// The local calendar date `days_back` days before the date of `now`.
std::chrono::year_month_day _local_date_back(base::Instant now, int days_back);

std::string _format_listing_date(std::chrono::year_month_day date);
std::string _krx_csv_url(std::chrono::year_month_day date);

// Body of one date's file. Throws base::HttpError when the host cannot be
// reached and std::runtime_error for an answer other than 2xx (404: no file yet).
// With a `host` that holds an outage it throws that at once without a request,
// and a transport failure is recorded in it.
std::string _fetch_listing_text(std::chrono::year_month_day date, ListingHostState* host = nullptr);

// One date's file, fetched and parsed; a parse failure names the date.
ListingTable _fetch_listing_table(std::chrono::year_month_day date,
                                  ListingHostState* host = nullptr);

// The listing of the most recent of the last five local dates (counted from
// `now`) whose file can be fetched and parsed. Throws the last date's failure
// when none can. A transport failure ends the walk at once (an older date on
// the same host would only wait out the same failure) and is thrown as is.
ListingTable _fetch_krx_listing_df(std::optional<base::Instant> now = std::nullopt,
                                   ListingHostState* host = nullptr);

}  // namespace universe::detail
