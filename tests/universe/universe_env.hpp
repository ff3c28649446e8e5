#pragma once
// Test scaffolding for the candidate universe: a fake listing host serving
// files by date, listing rows in the real file layout, and an environment that
// points the program folder and the outside addresses at test doubles.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "support/fake_server.hpp"
#include "support/scoped_endpoints.hpp"
#include "support/temp_dir.hpp"
#include "universe/candidate.hpp"

namespace universe_test {

// The header of the real listing files (with the unnamed row-label column).
inline constexpr const char* kListingHeader =
    ",Code,ISU_CD,Name,Market,Dept,Close,ChangeCode,Changes,ChagesRatio,Open,High,Low,Volume,"
    "Amount,Marcap,Stocks,MarketId";

// One listing row; cells are written as given, "" for a missing value.
struct Row {
  std::string code;
  std::string name;
  std::string market = "KOSPI";
  std::string close = "10000";
  std::string change = "5.0";
  std::string open = "9600";
  std::string low = "9500";
  std::string volume = "2000000";
  std::string amount = "20000000000";
};

// A row that passes every daily filter.
Row good_row(std::string code, std::string market = "KOSPI", std::string amount = "20000000000");

// A whole listing file in the real layout: byte-order mark, header, LF lines.
std::string listing_csv(const std::vector<Row>& rows);

// Noon on a date of the computer's local calendar.
base::Instant local_noon(int year, unsigned month, unsigned day);

// The Monday most tests build on; the Friday before it is the 20th.
inline const base::Instant kMonday = local_noon(2026, 3, 23);

// The codes of a candidate list, in order.
std::vector<std::string> codes_of(const std::vector<universe::Candidate>& list);

// The listing host: answers each date's file it holds and 404 for the rest.
class ListingHost {
  // Declared before the server, so the server stops before they go.
  mutable std::mutex mutex_;
  std::map<std::string, std::string> files_;

 public:
  ListingHost();
  void put(const std::string& date, std::string body);
  // Dates asked for, in order.
  std::vector<std::string> dates_requested() const;
  std::size_t request_count() const { return server.request_count(); }
  test_support::FakeServer server;
};

// A temporary program folder and the outside addresses pointed at `listing`
// and, when given, the market-data API at `api_base` (with stored credentials
// and pacing off); all are restored afterwards.
class Environment {
 public:
  explicit Environment(const ListingHost& listing, const std::string& api_base = "");
  ~Environment();
  const std::filesystem::path& program_dir() const { return locations_->value().program_dir; }

 private:
  test_support::TempDir temp_;
  std::unique_ptr<test_support::ScopedLocations> locations_;
  test_support::ScopedEndpoints endpoints_;
};

}  // namespace universe_test
