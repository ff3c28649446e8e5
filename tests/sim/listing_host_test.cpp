// The listing host: which dates have a file, and files in the real layout.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "sim/services/listing_files.hpp"
#include "sim_fixture.hpp"
#include "support/shared_fixtures.hpp"
#include "universe/listing_source.hpp"

namespace sim_test {
namespace {

// Fetches the daily listing files over HTTP and checks for which dates one exists, what a file
// contains, and that the program's own fetch goes back to an earlier date when the latest ones
// have none. A ManualClock fixes the present moment in each test, because the answer for a date
// depends on the simulated day and hour. The content test splits the CSV itself and finds its
// columns by their header names.
std::string listing_url(const sim::Simulator& simulator, const std::string& date) {
  return simulator.base_url() + sim::kListingPathPrefix + date + ".csv";
}

// A plain split at commas, without support for quoted cells. getline yields nothing after a final
// comma, so "a,b," would give two cells; the extra check adds the empty third, which keeps the
// count equal to the header's.
std::vector<std::string> cells_of(const std::string& line) {
  std::vector<std::string> cells;
  std::stringstream in(line);
  std::string cell;
  while (std::getline(in, cell, ',')) cells.push_back(cell);
  if (!line.empty() && line.back() == ',') cells.emplace_back();
  return cells;
}

struct DateCase {
  const char* date;
  long status;
  const char* why;
};

TEST(SimListingHost, AFilePerWeekdayUpToTodaysPublishHour) {
  ManualClock clock(kst(2026, 3, 19, 17, 59));  // Thursday, a minute before publication
  sim::Simulator simulator(frozen_config(clock));
  const std::vector<DateCase> before = {
      {"2026-03-18", 200, "yesterday"},
      {"2026-03-13", 200, "last week's Friday"},
      {"2026-03-19", 404, "today, before the publish hour"},
      {"2026-03-14", 404, "a Saturday"},
      {"2026-03-15", 404, "a Sunday"},
      {"2026-03-20", 404, "tomorrow"},
      {"2026-02-30", 404, "no such date"},
  };
  for (const auto& c : before) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(base::HttpClient::get(listing_url(simulator, c.date)).status, c.status);
  }
  // The clock now reads exactly 18:00, so the file must be there from the first instant of the
  // publish hour.
  clock.advance(std::chrono::minutes(1));
  EXPECT_EQ(base::HttpClient::get(listing_url(simulator, "2026-03-19")).status, 200);
  // The 404 answers count too: seven dates before the hour and one after it make eight.
  EXPECT_EQ(simulator.stats().requests_of("LISTING"), before.size() + 1);
}

TEST(SimListingHost, FilesHaveTheRealHeaderAndACoupleOfThousandRows) {
  ManualClock clock(kst(2026, 3, 19, 10, 0));
  sim::Simulator simulator(frozen_config(clock));
  const auto answer = base::HttpClient::get(listing_url(simulator, "2026-03-18"));
  ASSERT_EQ(answer.status, 200);
  // The body must open with the three-byte UTF-8 mark. This is an ASSERT because the next line
  // cuts those bytes off, and otherwise the first column name would be damaged.
  ASSERT_TRUE(answer.body.starts_with("\xEF\xBB\xBF"));
  std::stringstream in(answer.body.substr(3));
  std::string header;
  std::getline(in, header);

  const auto real = test_support::shared_fixture("krx_listing/2026-03-18.csv");
  // A missing sample is a failure only where the shared fixtures are required; elsewhere the
  // header comparison is skipped.
  if (std::ifstream file(real); file) {
    std::string real_header;
    std::getline(file, real_header);
    EXPECT_EQ("\xEF\xBB\xBF" + header, real_header);
  } else if (test_support::shared_fixtures_required()) {
    ADD_FAILURE() << "no listing sample at " << real;
  }
  const auto columns = cells_of(header);
  const auto at = [&](const char* name) {
    return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) -
                                    columns.begin());
  };
  std::map<std::string, int> per_market;
  std::set<std::string> codes;
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    const auto cells = cells_of(line);
    ASSERT_EQ(cells.size(), columns.size()) << line;
    // The first column is the row number, counted from 0 without gaps.
    EXPECT_EQ(cells[0], std::to_string(rows));
    ++per_market[cells[at("Market")]];
    EXPECT_TRUE(codes.insert(cells[at("Code")]).second) << "duplicate code " << cells[at("Code")];
    ++rows;
  }
  EXPECT_EQ(rows, 2400);
  EXPECT_GT(per_market["KOSPI"], 600);
  EXPECT_GT(per_market["KOSDAQ"], 1200);
  EXPECT_GT(per_market["KOSDAQ GLOBAL"], 0);
  EXPECT_GT(per_market["KONEX"], 0);
  EXPECT_TRUE(codes.contains("005930"));
}

TEST(SimListingHost, TheProgramsListingFetchFallsBackToTheLastPublishedDate) {
  // Monday morning: Monday has no file yet, Sunday and Saturday none at all.
  ManualClock clock(kst(2026, 3, 23, 9, 30));
  sim::Simulator simulator(frozen_config(clock));
  const ProgramAgainstSimulator program(simulator);
  const auto table = universe::detail::_fetch_krx_listing_df(clock.now());
  // The full row count shows that the fetch ended with a real file and not an empty table.
  EXPECT_EQ(table.size(), 2400u);
  // Monday (or Sunday, by a clock west of Korea), Sunday, Saturday, then Friday's file.
  EXPECT_GE(simulator.stats().requests_of("LISTING"), 3u);
}

}  // namespace
}  // namespace sim_test
