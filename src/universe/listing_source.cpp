#include "universe/listing_source.hpp"

#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "base/endpoints.hpp"
#include "base/http_client.hpp"
#include "universe/csv.hpp"

namespace universe::detail {

using namespace std::chrono;

year_month_day _local_date_back(base::Instant now, int days_back) {
  return year_month_day{sys_days{base::local_date(now)} - days{days_back}};
}

std::string _format_listing_date(year_month_day date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

std::string _krx_csv_url(year_month_day date) {
  std::string path(_KRX_CACHE_CSV_PATH);
  path.replace(path.find("{date}"), 6, _format_listing_date(date));
  return base::endpoints().listing_base + path;
}

std::string _fetch_listing_text(year_month_day date) {
  base::RequestOptions options;
  options.timeout = _KRX_REQUEST_TIMEOUT;
  auto response = base::HttpClient::get(_krx_csv_url(date), {}, options);
  if (response.status < 200 || response.status >= 300)
    throw std::runtime_error(
        fmt::format("상장목록 {}: HTTP {}", _format_listing_date(date), response.status));
  return std::move(response.body);
}

ListingTable _fetch_listing_table(year_month_day date) {
  const auto text = _fetch_listing_text(date);
  try {
    return parse_listing_csv(text);
  } catch (const CsvError& e) {
    throw CsvError(fmt::format("상장목록 {}: {}", _format_listing_date(date), e.what()));
  }
}

ListingTable _fetch_krx_listing_df(base::Instant now) {
  std::exception_ptr last_failure;
  for (int i = 0; i < _KRX_LOOKBACK_DAYS; ++i) {
    const auto date = _local_date_back(now, i);
    try {
      return _fetch_listing_table(date);
    } catch (const std::exception&) {
      // Weekends and holidays have no file; older dates are tried in turn.
      last_failure = std::current_exception();
    }
  }
  std::rethrow_exception(last_failure);
}

}  // namespace universe::detail
