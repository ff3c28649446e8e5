/*
 * Gives the universe tests a local listing host, CSV text in the real layout and an environment
 * that sends the program's requests there. A test stores the output of listing_csv under a date,
 * the server's handler finds it by the date in the request path, and dates_requested reads the
 * walk back from the server's own log. Environment copies the address of a host, so the host must
 * be built first and stay alive while requests are made.
 */
#include "universe_env.hpp"

#include <ctime>
#include <regex>

#include <fmt/format.h>

#include "market/credentials.hpp"
#include "market/pacing.hpp"

namespace universe_test {

Row good_row(std::string code, std::string market, std::string amount) {
  Row row;
  row.code = std::move(code);
  // Uses row.code because the parameter has already been moved from.
  row.name = "종목" + row.code;
  row.market = std::move(market);
  row.amount = std::move(amount);
  return row;
}

std::string listing_csv(const std::vector<Row>& rows) {
  std::string out = "\xEF\xBB\xBF";
  out += kListingHeader;
  out += '\n';
  int index = 0;
  for (const auto& r : rows) {
    // The cells follow kListingHeader: Dept is blank and High repeats the close. Nothing is
    // quoted, so a comma inside a value would shift the cells after it.
    out += fmt::format(
        "{},{},KR7{}003,{},{},,{},1,100,{},{},{},{},{},{},1000000000000,100000000,STK\n", index++,
        r.code, r.code, r.name, r.market, r.close, r.change, r.open, r.close, r.low, r.volume,
        r.amount);
  }
  return out;
}

std::vector<std::string> codes_of(const std::vector<universe::Candidate>& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.code);
  return out;
}

base::Instant local_noon(int year, unsigned month, unsigned day) {
  std::tm t{};
  // std::tm counts years from 1900 and months from 0, so March 2026 goes in as 126 and 2.
  t.tm_year = year - 1900;
  t.tm_mon = static_cast<int>(month) - 1;
  t.tm_mday = static_cast<int>(day);
  t.tm_hour = 12;
  // A negative value leaves it to mktime to work out whether daylight saving applies on that date.
  t.tm_isdst = -1;
  const auto seconds = std::chrono::seconds(std::mktime(&t));
  return base::Instant(std::chrono::duration_cast<std::chrono::microseconds>(seconds));
}

ListingHost::ListingHost() {
  server.get(R"(/FinanceData/fdr_krx_data_cache/refs/heads/master/data/listing/krx/([0-9-]+)\.csv)",
             [this](const httplib::Request& req, httplib::Response& res) {
               // The handler runs on a server thread while the test may be calling put(), so both
               // take the mutex around files_.
               std::lock_guard lock(mutex_);
               const auto it = files_.find(req.matches[1].str());
               if (it == files_.end()) {
                 res.status = 404;
                 res.set_content("404: Not Found", "text/plain");
                 return;
               }
               // A text type would make the server brotli-compress each file at its
               // slowest setting (seconds per real listing).
               res.set_content(it->second, "application/octet-stream");
             });
}

void ListingHost::put(const std::string& date, std::string body) {
  std::lock_guard lock(mutex_);
  files_[date] = std::move(body);
}

std::vector<std::string> ListingHost::dates_requested() const {
  static const std::regex date_re(R"(/([0-9-]+)\.csv$)");
  std::vector<std::string> out;
  for (const auto& r : server.requests()) {
    std::smatch m;
    // Paths that do not end in a dated .csv are left out, so this list can be shorter than
    // request_count().
    if (std::regex_search(r.path, m, date_re)) out.push_back(m[1].str());
  }
  return out;
}

Environment::Environment(const ListingHost& listing, const std::string& api_base) {
  locations_ = std::make_unique<test_support::ScopedLocations>(temp_.path());
  endpoints_.change([&](base::Endpoints& e) {
    e.listing_base = listing.server.base_url();
    if (!api_base.empty()) e.api_base = api_base;
  });
  if (!api_base.empty()) {
    market::setup_credentials("id", "secret");
    market::set_pacing_enabled(false);
  }
}

Environment::~Environment() {
  // Pacing is one switch for the whole process and goes on here even if this object never turned
  // it off, so two environments should not overlap.
  market::set_pacing_enabled(true);
  // Ends the redirection while the temporary folder still exists; temp_ is declared first and so
  // destroyed last.
  locations_.reset();
}

}  // namespace universe_test
