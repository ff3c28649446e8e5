/*
 * Tests how the rising stocks of one market are chosen from a dated listing, and how the cache
 * file stands in when no listing can be used. A successful fetch stores the market's rows before
 * the numeric filters, then filters, ranks by trading value and cuts to the number asked for.
 * Cached rows go through the same numeric filters when they are read back. Tests of the fallback
 * therefore fetch once to fill the cache and then move the date on or spoil the listing.
 */
#include "universe/gainers.hpp"

#include <fstream>
#include <regex>
#include <set>

#include <gtest/gtest.h>

#include "base/json_file.hpp"
#include "support/deep_json.hpp"
#include "universe/listing_cache.hpp"
#include "universe_env.hpp"

namespace universe {
namespace {

using universe_test::codes_of;
using universe_test::Environment;
using universe_test::good_row;
using universe_test::listing_csv;
using universe_test::ListingHost;
using universe_test::local_noon;
using universe_test::Row;

using universe_test::kMonday;

std::string read_text(const std::filesystem::path& path) {
  // A missing file reads as empty text, which the callers' JSON parse then rejects.
  return base::read_file_bytes(path).value_or("");
}

class Gainers : public ::testing::Test {
 protected:
  ListingHost host_;
  Environment env_{host_};
};

TEST_F(Gainers, KeepsEveryBoundaryAndDropsWhatFallsOutside) {
  struct Case {
    bool kept;
    Row row;
  };
  // Starts from a row that passes and changes what the case is about, so a dropped row points to
  // one rule. The price cases lower open and low as well, because the close must stay above the
  // open.
  auto with = [](std::string code, auto change) {
    Row r = good_row(std::move(code));
    change(r);
    return r;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {true,  with("100001", [](Row& r) { r.change = "2.0"; })},
      {true,  with("100002", [](Row& r) { r.change = "15.0"; })},
      {false, with("100003", [](Row& r) { r.change = "1.99"; })},
      {false, with("100004", [](Row& r) { r.change = "15.01"; })},
      {true,  with("100005", [](Row& r) { r.close = "5000"; r.open = "4900"; r.low = "4800"; })},
      {false, with("100006", [](Row& r) { r.close = "4999"; r.open = "4900"; r.low = "4800"; })},
      {true,  with("100007", [](Row& r) { r.amount = "15000000000"; })},
      {true,  with("100008", [](Row& r) { r.amount = "3000000000000"; })},
      {false, with("100009", [](Row& r) { r.amount = "14999999999"; })},
      {false, with("100010", [](Row& r) { r.amount = "3000000000001"; })},
      {false, with("100011", [](Row& r) { r.low = r.open; })},
      {false, with("100012", [](Row& r) { r.close = r.open; })},
      {false, with("100013", [](Row& r) { r.name = "하나SPAC12호"; })},
      {true,  with("100014", [](Row& r) { r.name = "spac테크"; })},
      {false, with("100015", [](Row& r) { r.name = "대신밸런스스팩"; })},
      {false, with("100016", [](Row& r) { r.name = "신한리츠"; })},
      {false, with("100017", [](Row& r) { r.name = "현대차우선주"; })},
      {true,  with("100018", [](Row& r) { r.name = ""; })},
      {false, with("10001A", [](Row&) {})},
      {false, with("10019", [](Row&) {})},
      {false, with("1000200", [](Row&) {})},
      {false, with("100021", [](Row& r) { r.market = "KOSDAQ"; })},
      {false, with("100022", [](Row& r) { r.market = "KOSPI200"; })},
      {false, with("100023", [](Row& r) { r.volume = ""; })},
      {false, with("100024", [](Row& r) { r.low = ""; })},
  };
  // clang-format on
  std::vector<Row> rows;
  // Compared as sets, since this test is about membership and not order. The limits for change and
  // trading value are inclusive at both ends, the price floor of 5000 is inclusive, and low below
  // open and close above open are strict. The name test for SPAC minds case, so the lower-case
  // name stays.
  std::set<std::string> expected;
  for (const auto& c : cases) {
    rows.push_back(c.row);
    if (c.kept) expected.insert(c.row.code);
  }
  host_.put("2026-03-20", listing_csv(rows));

  // 100 is more than the table holds, so the cut cannot hide a row that was wrongly kept. Blank
  // numbers drop their own row and leave the others standing.
  const auto selected = detail::_get_gainers("KOSPI", 100, kMonday);
  const auto got = codes_of(selected);
  EXPECT_EQ(std::set<std::string>(got.begin(), got.end()), expected);
}

TEST_F(Gainers, RanksByTradingValueAndCutsAtN) {
  Row first = good_row("000120", "KOSDAQ", "30000000000");
  first.name = "\"따옴표, 쉼표\"";  // written quoted, as the publisher would
  host_.put("2026-03-20", listing_csv({good_row("000200", "KOSDAQ", "20000000000"), first,
                                       good_row("000300", "KOSDAQ", "20000000000"),
                                       good_row("000400", "KOSDAQ", "90000000000")}));

  // 90 billion, then 30, then the first of the two rows at 20 billion; the tie keeps the order of
  // the file, and the cut at three removes 000300.
  EXPECT_EQ(codes_of(detail::_get_kosdaq_gainers(3, kMonday)),
            (std::vector<std::string>{"000400", "000120", "000200"}));
  const auto all = detail::_get_kosdaq_gainers(60, kMonday);
  EXPECT_EQ(codes_of(all), (std::vector<std::string>{"000400", "000120", "000200", "000300"}));
  // The quotes that wrapped the name in the file are gone and its comma is still there, so the
  // name went through the CSV quoting rules.
  EXPECT_EQ(all[1].to_json(), base::parse_json(R"({"code":"000120","name":"따옴표, 쉼표",
      "price":10000.0,"change_pct":5.0,"amount":30000000000.0,"volume":2000000.0,
      "market":"KOSDAQ"})"));
  EXPECT_TRUE(detail::_get_kosdaq_gainers(0, kMonday).empty());
}

TEST_F(Gainers, CacheKeepsEachMarketsRowsBeforeTheNumericFilters) {
  Row kospi_weak = good_row("005930");
  // Below the 2.0 % minimum: not selected, but still expected among the cached rows.
  kospi_weak.change = "0.5";
  Row spac = good_row("400001", "KOSDAQ");
  spac.name = "신한SPAC";
  host_.put("2026-03-20",
            listing_csv({kospi_weak, good_row("000660"), good_row("035720", "KOSDAQ"), spac}));
  detail::_get_kospi_gainers_with_amount(60, kMonday);
  // Snapshot of the file after the first market, to compare with what the second market's write
  // leaves behind.
  const auto after_kospi = base::read_json_file(MARKETCAP_CACHE_PATH()).value();

  // The next day's KOSDAQ selection must not disturb the stored KOSPI rows.
  host_.put("2026-03-23", listing_csv({good_row("111111"), good_row("222222", "KOSDAQ")}));
  // Rewrites the cache file from a newer listing that also holds a KOSPI row, 111111. That row
  // must not get in, because this call updates its own market and carries the other one over.
  detail::_get_kosdaq_gainers(60, kMonday);

  const auto text = read_text(MARKETCAP_CACHE_PATH());
  EXPECT_EQ(text.find('\n'), std::string::npos) << "the cache is written unindented";
  const auto cache = base::parse_json(text);
  EXPECT_EQ(cache["by_market"]["KOSPI"], after_kospi["by_market"]["KOSPI"]);
  // Two rows prove that the 0.5 % stock was stored along with the one that passes.
  ASSERT_EQ(cache["by_market"]["KOSPI"].size(), 2u);
  const auto& row = cache["by_market"]["KOSPI"][0];
  // Comparing the dumped text fixes the key order and the number format too: whole values are
  // written without a decimal point, and 0.5 keeps its fraction.
  EXPECT_EQ(row.dump(), R"({"Code":"005930","Name":"종목005930","Close":10000,"ChagesRatio":0.5,)"
                        R"("Amount":20000000000,"Open":9600,"Low":9500,"Volume":2000000})");
  EXPECT_EQ(cache["by_market"]["KOSDAQ"].size(), 1u);
  EXPECT_EQ(cache["by_market"]["KOSDAQ"][0]["Code"], "222222");
  // Accepts a date and time with or without six digits of fraction, and without a zone suffix.
  EXPECT_TRUE(std::regex_match(cache["_updated"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")))
      << cache["_updated"];
}

TEST_F(Gainers, CachedRowsStandInWhenNoListingCanBeHad) {
  Row weak = good_row("000120");
  // Cached with the others and then filtered on the way back, so it must be absent from the later
  // result too.
  weak.change = "1.0";
  host_.put("2026-03-20", listing_csv({good_row("005930"), weak, good_row("035720", "KOSDAQ")}));
  detail::_get_kospi_gainers_with_amount(60, kMonday);

  // A week later nothing of the last five dates exists on the host.
  const auto later = local_noon(2026, 3, 30);
  EXPECT_EQ(codes_of(detail::_get_kospi_gainers_with_amount(60, later)),
            std::vector<std::string>{"005930"});
  EXPECT_THROW(detail::_get_kosdaq_gainers(60, later), std::exception)
      << "no KOSDAQ rows were ever cached";
}

// A failed selection must also leave no cache file behind; an empty one could later pass for a
// market without rising stocks.
TEST_F(Gainers, WithoutCacheBothMarketsFail) {
  EXPECT_THROW(detail::_get_kospi_gainers_with_amount(60, kMonday), std::exception);
  EXPECT_THROW(detail::_get_kosdaq_gainers(60, kMonday), std::exception);
  EXPECT_FALSE(std::filesystem::exists(MARKETCAP_CACHE_PATH()));
}

TEST_F(Gainers, AListingThatCannotBeReadFallsBackToTheCache) {
  host_.put("2026-03-19", listing_csv({good_row("005930")}));
  // Dated a day earlier, so this listing is the newest one at that point and its row gets stored.
  detail::_get_kospi_gainers_with_amount(60, local_noon(2026, 3, 19));

  Row garbled = good_row("000660");
  garbled.amount = "n/a";
  // Complete apart from the Amount column, so that column alone makes the listing unusable.
  const std::string no_amount_column =
      ",Code,Name,Market,Close,ChagesRatio,Open,Low,Volume\n0,000660,x,KOSPI,10000,5,9600,9500,1\n";
  // Both bodies list 000660 and not 005930, so the expected code can come from earlier data alone.
  // Text in a number cell spoils the whole listing, unlike a blank cell, which costs its row.
  for (const auto& body : {listing_csv({garbled}), no_amount_column}) {
    host_.put("2026-03-20", body);
    EXPECT_EQ(codes_of(detail::_get_kospi_gainers_with_amount(60, kMonday)),
              std::vector<std::string>{"005930"});
  }
}

TEST_F(Gainers, UnusableCacheFilesCountAsEmpty) {
  // Each breaks a different level: the JSON itself, the top-level object, the by_market object,
  // and the market's list of rows. They end like a missing cache, with an exception.
  const std::vector<std::string> contents = {"{not json", R"([{"by_market": {"KOSPI": []}}])",
                                             R"({"by_market": ["KOSPI"]})",
                                             R"({"by_market": {"KOSPI": "005930"}})"};
  for (const auto& content : contents) {
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // selection reads it.
    std::ofstream(MARKETCAP_CACHE_PATH(), std::ios::trunc) << content;
    EXPECT_THROW(detail::_get_kospi_gainers_with_amount(60, kMonday), std::exception) << content;
  }
  // Rows that cannot be read select nothing.
  for (const auto& content :
       {R"({"by_market": {"KOSPI": [1, "x", {"Code": 5}]}})",
        R"({"by_market": {"KOSPI": [{"Code": "005930", "Close": "abc"}]}})"}) {
    std::ofstream(MARKETCAP_CACHE_PATH(), std::ios::trunc) << content;
    // Here the list of rows exists and its entries are bad, so the result is an empty selection
    // and no exception.
    EXPECT_TRUE(detail::_get_kospi_gainers_with_amount(60, kMonday).empty()) << content;
  }

  // The next successful fetch replaces it with a file of the fetched market alone.
  std::ofstream(MARKETCAP_CACHE_PATH(), std::ios::trunc) << "{not json";
  host_.put("2026-03-20", listing_csv({good_row("035720", "KOSDAQ")}));
  EXPECT_EQ(detail::_get_kosdaq_gainers(60, kMonday).size(), 1u);
  const auto cache = base::read_json_file(MARKETCAP_CACHE_PATH()).value();
  // Nothing is carried over from the broken file, so the market just fetched stands alone.
  EXPECT_EQ(cache["by_market"].size(), 1u);
  EXPECT_EQ(cache["by_market"]["KOSDAQ"][0]["Code"], "035720");
  int kept_aside = 0;
  // Searches by a part of the name, since the rest of the side name is not fixed here.
  for (const auto& entry : std::filesystem::directory_iterator(env_.program_dir()))
    kept_aside += entry.path().filename().string().find(".unreadable-") != std::string::npos;
  EXPECT_EQ(kept_aside, 1) << "the unparseable cache is kept under a side name";
}

// Past the depth limit the file is treated as absent rather than parsed further. The by_market
// part is valid at each depth, so nesting alone decides whether it loads.
TEST_F(Gainers, ADeeplyNestedCacheCountsAsNoCache) {
  for (const std::size_t depth : test_support::kNestingDepths) {
    SCOPED_TRACE(depth);
    std::ofstream(MARKETCAP_CACHE_PATH(), std::ios::trunc)
        << R"({"by_market": {"KOSPI": []}, )" + test_support::nested_member("_note", depth) + "}";
    EXPECT_EQ(detail::_load_krx_cache().has_value(), depth <= base::kMaxJsonDepth);
  }
}

// Storing rows is a side effect of the selection: when the write fails, the rows already fetched
// are still returned.
TEST_F(Gainers, AnUnwritableCacheDoesNotStopTheSelection) {
  std::filesystem::create_directory(MARKETCAP_CACHE_PATH());  // a folder where the file belongs
  host_.put("2026-03-20", listing_csv({good_row("005930")}));
  EXPECT_EQ(detail::_get_kospi_gainers_with_amount(60, kMonday).size(), 1u);
}

}  // namespace
}  // namespace universe
