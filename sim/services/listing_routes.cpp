// The listing host: daily CSV files by date.
#include "sim/server/service_gate.hpp"
#include "sim/services/routes.hpp"

namespace sim {

// The handlers hold c by reference, so the context must outlive the server.
void add_listing_routes(httplib::Server& server, SimContext& c) {
  const std::string pattern = std::string(kListingPathPrefix) + R"((\d{4})-(\d{2})-(\d{2})\.csv)";
  server.Get(pattern, [&c](const httplib::Request& req, httplib::Response& res) {
    if (!pass_gate(c, Service::Listing, "LISTING", req, res)) return;
    // The pattern admits only digits of fixed width, so std::stoi can neither fail nor overflow
    // here.
    const std::chrono::year_month_day ymd{
        std::chrono::year{std::stoi(req.matches[1])},
        std::chrono::month{static_cast<unsigned>(std::stoi(req.matches[2]))},
        std::chrono::day{static_cast<unsigned>(std::stoi(req.matches[3]))}};
    std::shared_ptr<const std::string> file;
    // ok() stops dates that fit the pattern but not the calendar, such as 2026-02-30. They leave
    // file null and end in the same 404 as an unpublished date.
    if (ymd.ok()) file = c.listings.file_for(Date{ymd}, c.clock.real_now());
    if (!file) {
      res.status = 404;
      res.set_content("404: Not Found", "text/plain; charset=utf-8");
      return;
    }
    stream_body(res, std::move(file), "text/plain; charset=utf-8");
  });
  // Must stay after the dated route: httplib tries handlers in the order of registration, and this
  // pattern matches the CSV paths too.
  server.Get(R"(/FinanceData/.*)", [&c](const httplib::Request& req, httplib::Response& res) {
    if (!pass_gate(c, Service::Listing, "LISTING", req, res)) return;
    res.status = 404;
    res.set_content("404: Not Found", "text/plain; charset=utf-8");
  });
}

}  // namespace sim
