/*
 * Finds the newest daily listing file that can be fetched and parsed. _fetch_krx_listing_df walks
 * back from today, _fetch_listing_table parses each date's text, and _fetch_listing_text makes the
 * request. A bad status or malformed file moves the walk on to an older date, whereas a transport
 * failure ends it and is kept in the caller's ListingHostState, which later calls given the same
 * state check first.
 */
#include "universe/listing_source.hpp"

#include <atomic>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/endpoints.hpp"
#include "base/http_client.hpp"
#include "base/stop_event.hpp"
#include "universe/csv.hpp"

namespace universe::detail {

using namespace std::chrono;

namespace {

// Atomic, so one thread may change the limit while another starts a request; each request reads it
// afresh.
std::atomic<long long> first_byte_ms{_KRX_FIRST_BYTE_TIMEOUT.count()};

}  // namespace

milliseconds listing_first_byte_timeout() {
  return milliseconds(first_byte_ms.load());
}

void set_listing_first_byte_timeout(milliseconds timeout) {
  first_byte_ms.store(timeout.count());
}

year_month_day _local_date_back(base::Instant now, int days_back) {
  // Subtracting on sys_days crosses month and year ends correctly: one day before 1 March is 28 or
  // 29 February.
  return year_month_day{sys_days{base::local_date(now)} - days{days_back}};
}

std::string _format_listing_date(year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string _krx_csv_url(year_month_day date) {
  std::string path(_KRX_CACHE_CSV_PATH);
  // The 6 is the length of "{date}", which the path constant must contain: replace throws when
  // find gives npos.
  path.replace(path.find("{date}"), 6, _format_listing_date(date));
  return base::endpoints().listing_base + path;
}

std::string _fetch_listing_text(year_month_day date, ListingHostState* host) {
  if (host && host->outage) throw base::HttpError(*host->outage);
  base::RequestOptions options;
  options.timeout = _KRX_REQUEST_TIMEOUT;
  options.first_byte_timeout = listing_first_byte_timeout();
  base::HttpResponse response;
  try {
    response = base::HttpClient::get(_krx_csv_url(date), {}, options);
  } catch (const base::HttpError& e) {
    // Only a transport failure is recorded. The status check below leaves the state alone, since a
    // missing file says nothing about other dates.
    if (host) host->outage = e.what();
    throw;
  }
  if (response.status < 200 || response.status >= 300)
    throw std::runtime_error(
        fmt::format("상장목록 {}: HTTP {}", _format_listing_date(date), response.status));
  return std::move(response.body);
}

ListingTable _fetch_listing_table(year_month_day date, ListingHostState* host) {
  const auto text = _fetch_listing_text(date, host);
  try {
    return parse_listing_csv(text);
  } catch (const CsvError& e) {
    throw CsvError(fmt::format("상장목록 {}: {}", _format_listing_date(date), e.what()));
  }
}

ListingTable _fetch_krx_listing_df(std::optional<base::Instant> reference, ListingHostState* host) {
  const base::Instant now = base::now_or(reference);
  std::exception_ptr last_failure;
  for (int i = 0; i < _KRX_LOOKBACK_DAYS; ++i) {
    const auto date = _local_date_back(now, i);
    try {
      return _fetch_listing_table(date, host);
    } catch (const base::HttpError&) {
      throw;
    } catch (const base::StopRequested&) {
      throw;
    } catch (const std::exception&) {
      // Weekends and holidays have no file; older dates are tried in turn.
      last_failure = std::current_exception();
    }
  }
  // Reached only when each date failed in a way that allowed going on; the lookback count is above
  // zero, so a failure is held by then.
  std::rethrow_exception(last_failure);
}

}  // namespace universe::detail
