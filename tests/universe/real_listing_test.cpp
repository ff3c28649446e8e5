// The published listing files of a real week, when the shared samples are present.
#include <filesystem>

#include <gtest/gtest.h>

#include "base/json_file.hpp"
#include "market_api.hpp"
#include "support/shared_fixtures.hpp"
#include "universe/candidate_universe.hpp"
#include "universe/conditions.hpp"
#include "universe/constants.hpp"
#include "universe/gainers.hpp"
#include "universe/listing_cache.hpp"
#include "universe/listing_source.hpp"
#include "universe/volume_history.hpp"
#include "universe_env.hpp"

namespace universe {
namespace {

using universe_test::Environment;
using universe_test::ListingHost;
using universe_test::local_noon;

// Runs the fetch, the selection and the whole universe build on published files for 18 to 20
// March. SetUp loads them into the local listing host, and the live checks are answered by api_,
// so the expected counts depend on the sample files and not on the day the tests run.
class RealListing : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::filesystem::path dir = test_support::shared_fixture("krx_listing");
    for (const char* date : {"2026-03-18", "2026-03-19", "2026-03-20"}) {
      auto body = base::read_file_bytes(dir / (std::string(date) + ".csv"));
      // body is empty when the sample cannot be read, so SetUp has to leave here, before body is
      // dereferenced.
      if (!body) MORU_WITHOUT_SHARED_FIXTURE("no listing sample in " << dir);
      host_.put(date, std::move(*body));
    }
  }
  ListingHost host_;
  universe_test::MarketApi api_;  // every live check passes
  // Takes the addresses of host_ and api_, so it must stay declared after them. Giving an API
  // address also sets credentials and turns pacing off.
  Environment env{host_, api_.server().base_url()};
  // The Monday after the samples: the listing falls back to Friday.
  const base::Instant monday = local_noon(2026, 3, 23);
};

TEST_F(RealListing, ParsesEveryRowWithCodesAsText) {
  const auto table = detail::_fetch_krx_listing_df(monday);
  EXPECT_EQ(table.size(), 2879u);
  const auto code = table.column("Code");
  ASSERT_TRUE(code);
  // The leading zeros show that the code stayed text; read as a number it would be 5930.
  EXPECT_EQ(table.rows[0][*code], "005930");
  // ChagesRatio is spelled as in the header of the files, and the lookup has to use that spelling.
  for (const char* column :
       {"Name", "Market", "Close", "ChagesRatio", "Amount", "Open", "Low", "Volume"})
    EXPECT_TRUE(table.column(column)) << column;
}

TEST_F(RealListing, SelectsAPlausibleListForEachMarket) {
  for (const char* market : {"KOSPI", "KOSDAQ"}) {
    const auto selected = detail::_get_gainers(market, 60, monday);
    EXPECT_GE(selected.size(), 20u) << market;
    for (std::size_t i = 0; i < selected.size(); ++i) {
      const auto& c = selected[i];
      EXPECT_EQ(c.market, market);
      EXPECT_EQ(c.code.size(), 6u) << c.code;
      EXPECT_GE(c.change_pct, MIN_CHANGE_PCT) << c.code;
      EXPECT_LE(c.change_pct, MAX_CHANGE_PCT) << c.code;
      EXPECT_GE(c.amount, MIN_AMOUNT) << c.code;
      // Amounts must not rise from one entry to the next; equal amounts may stand side by side.
      if (i > 0) {
        EXPECT_GE(selected[i - 1].amount, c.amount);
      }
    }
  }
  // The selection calls above also leave this cache file behind. It covers far more than the
  // selected stocks: 901 and 1675 make 2576 of the 2879 rows, and the other 303 are counted under
  // neither market.
  const auto cache = base::read_json_file(MARKETCAP_CACHE_PATH()).value();
  EXPECT_EQ(cache["by_market"]["KOSPI"].size(), 901u);
  EXPECT_EQ(cache["by_market"]["KOSDAQ"].size(), 1675u);
}

TEST_F(RealListing, VolumeHistoryReadsTheThreeFiles) {
  const auto history = detail::_fetch_volume_history({"005930", "000000"}, monday);
  // Newest first: the volumes of the 20th, the 19th and the 18th. A code found in no file still
  // has an entry, so at() does not throw for 000000.
  EXPECT_EQ(history.at("005930"), (std::vector<double>{35279762, 19884483, 25148481}));
  EXPECT_TRUE(history.at("000000").empty());
}

TEST_F(RealListing, BuildsAFullUniverseWhenEveryLiveCheckPasses) {
  const auto list = get_candidate_universe(25, monday);
  ASSERT_EQ(list.size(), 25u);
  // The set drops repeats, so 25 codes left in it prove that no stock was chosen twice.
  std::set<std::string> codes;
  for (const auto& c : list) codes.insert(c.code);
  EXPECT_EQ(codes.size(), 25u);
  // Reads the volumes again, apart from the build, to apply the average-volume rule to each chosen
  // stock.
  const auto history = detail::_fetch_volume_history(codes, monday);
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_TRUE(detail::_passes_avg_volume(list[i].code, history)) << list[i].code;
    if (i > 0) {
      EXPECT_GE(list[i - 1].amount, list[i].amount);
    }
  }
  EXPECT_EQ(api_.codes_tested().size(), 25u)
      << "every tested stock passed, so the walk stopped at 25";
}

}  // namespace
}  // namespace universe
