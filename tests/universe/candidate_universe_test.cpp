/*
 * Runs the whole selection against two scripted servers, one for dated listing files and one for
 * market data, and judges it by the list returned and by the requests recorded. A listing put
 * under a date feeds the ranking and the volume history, and the stocks left are then walked in
 * rank order through the live checks until enough have passed. The tests pin how many stocks are
 * asked about, in which order results count, and what happens when a source or an answer is
 * missing. A request count covers what was sent since the last clear_requests, so tests with
 * several runs clear the record between them.
 */
#include "universe/candidate_universe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>

#include "base/numbers.hpp"
#include "market_api.hpp"
#include "universe/gainers.hpp"
#include "universe_env.hpp"

namespace universe {
namespace {

using universe_test::codes_of;
using universe_test::good_row;
using universe_test::listing_csv;
using universe_test::local_noon;
using universe_test::MarketApi;
using universe_test::Row;
using universe_test::StockScript;

using universe_test::kMonday;

// Asks of 1 against bids of 1000 give a ratio of 0.001, far below the 0.8 the order-book check
// needs, so the failure is a decided one and not a missing answer.
StockScript failing_order_book() {
  StockScript s;
  s.book = universe_test::orderbook({1}, {1000});
  return s;
}

// Every stock's checks at once, answered newest request first: the order a
// sender of several requests in flight may give, at its most scrambled.
class LastFirstRequests : public CheckRequests {
 public:
  // Stores the request without running it; the fetch runs in next(), so the server also sees the
  // requests in reversed order. The rate group is ignored because nothing is paced here.
  void send(market::detail::RateGroup, std::size_t key,
            std::function<market::ApiResult()> fetch) override {
    waiting_.emplace_back(key, std::move(fetch));
  }
  // Takes the newest entry, and returns nullopt once nothing is waiting. The key goes back with
  // the answer, since the caller cannot match answers to requests by order.
  std::optional<Answer> next() override {
    if (waiting_.empty()) return std::nullopt;
    // The entry is moved into locals before pop_back destroys it; a reference into the vector
    // would dangle by the time fetch is called.
    auto [key, fetch] = std::move(waiting_.back());
    waiting_.pop_back();
    return Answer{key, fetch()};
  }
  // No bound on the requests in flight, so any limit on how many stocks are tested has to come
  // from the walk itself.
  std::size_t width() const override { return SIZE_MAX; }

 private:
  std::vector<std::pair<std::size_t, std::function<market::ApiResult()>>> waiting_;
};

class UniverseBuild : public ::testing::Test {
 protected:
  universe_test::ListingHost listing_;
  MarketApi api_;
  // Declared after both servers because members are built in this order: the environment needs
  // their addresses at construction, and it is destroyed before they are.
  universe_test::Environment env{listing_, api_.server().base_url()};

  // No listing path ever reaches the market-data API, and nothing but listing
  // files is asked of the listing host.
  void expect_sources_kept_apart() {
    for (const auto& r : api_.server().requests())
      EXPECT_TRUE(r.path == "/oauth2/token" || r.path.starts_with("/api/v1/")) << r.path;
    for (const auto& r : listing_.server.requests())
      EXPECT_TRUE(r.path.starts_with("/FinanceData/")) << r.path;
  }
};

// Both rows would pass the listing filters, so the silence of the market-data server comes from
// the size of zero and not from an empty pool.
TEST_F(UniverseBuild, SizeZeroSendsNoMarketDataRequest) {
  listing_.put("2026-03-20", listing_csv({good_row("005930"), good_row("035720", "KOSDAQ")}));
  EXPECT_TRUE(get_candidate_universe(0, kMonday).empty());
  EXPECT_TRUE(api_.data_requests().empty());
}

TEST_F(UniverseBuild, TestsAtMostFortyStocksForTenAndKeepsTheRequestBudget) {
  std::vector<Row> rows;
  // Thirty stocks a market is more than the pool takes, so the cap decides and not the supply. The
  // codes have six digits, as the listing filter demands.
  for (int i = 0; i < 30; ++i) {
    rows.push_back(good_row(std::to_string(100000 + i), "KOSPI"));
    rows.push_back(good_row(std::to_string(200000 + i), "KOSDAQ"));
  }
  listing_.put("2026-03-20", listing_csv(rows));
  StockScript fails_last_check;  // every request of every stock is spent
  // Without program days the combined flow check fails, and it is the last one. A stock therefore
  // costs one candle, one order-book and two flow requests before it is dropped.
  fails_last_check.program = {{"records", base::Json::array()}};
  api_.set_default(fails_last_check);

  EXPECT_TRUE(get_candidate_universe(10, kMonday).empty());
  EXPECT_EQ(api_.codes_tested().size(), 40u) << "20 of each market in the pool, limit max(30, 40)";
  EXPECT_LE(api_.data_requests().size(), 4u * 40u);
  // 40 stocks times 4 requests, exactly: a retry of a decided failure or a skipped check would
  // both show here.
  EXPECT_EQ(api_.data_requests().size(), 160u);
  expect_sources_kept_apart();
}

// Expected walk by trading value: 000100 (50 billion) passes, 000450 (45) fails, 000777 (40)
// passes, 000200 (30) passes and fills the third place. 000300 is next in rank and must not be
// asked about.
TEST_F(UniverseBuild, MergesSortsAndStopsOnceFull) {
  Row low_volume = good_row("000500", "KOSDAQ", "60000000000");
  // One share below the minimum mean of 1,000,000. With a single listing on the host the mean is
  // this value, and the stock drops out before any request although its trading value would rank
  // it first.
  low_volume.volume = "999999";
  listing_.put("2026-03-20",
               listing_csv({
                   good_row("000200", "KOSPI", "30000000000"),
                   good_row("000777", "KOSDAQ", "80000000000"),  // also listed under KOSPI below
                   good_row("000300", "KOSDAQ", "30000000000"),  // ties with 000200: KOSPI first
                   low_volume,                                   // fails the average volume
                   good_row("000100", "KOSPI", "50000000000"),
                   good_row("000450", "KOSPI", "45000000000"),  // fails the order book
                   good_row("000777", "KOSPI", "40000000000"),
               }));
  api_.script("000450", failing_order_book());

  const auto three = get_candidate_universe(3, kMonday);
  EXPECT_EQ(codes_of(three), (std::vector<std::string>{"000100", "000777", "000200"}));
  EXPECT_EQ(three[1].market, "KOSPI");
  // The KOSPI row wins the duplicate although the KOSDAQ row shows 80 billion; the stock is ranked
  // by the 40 billion of the row that was kept, which puts it behind 000100.
  EXPECT_EQ(three[1].amount, 40e9);
  EXPECT_EQ(api_.codes_tested(), (std::set<std::string>{"000100", "000450", "000777", "000200"}))
      << "the walk stops once three are accepted";

  // Checks in flight, answered in any order, test the same stocks and keep the same list.
  api_.server().clear_requests();
  // This sender takes any number of requests, yet 000300 must stay untested: the walk may not
  // start more stocks than there are places left to fill.
  LastFirstRequests last_first;
  EXPECT_EQ(codes_of(build_candidate_universe(3, kMonday, {}, {{}, &last_first}).candidates),
            codes_of(three));
  EXPECT_EQ(api_.codes_tested(), (std::set<std::string>{"000100", "000450", "000777", "000200"}));

  api_.server().clear_requests();
  // Asking for ten lets the walk run to the end of the pool, so 000300 now joins, after 000200
  // with which it ties.
  EXPECT_EQ(codes_of(get_candidate_universe(10, kMonday)),
            (std::vector<std::string>{"000100", "000777", "000200", "000300"}))
      << "fewer than n pass: the shorter list as it is";
  EXPECT_FALSE(api_.codes_tested().contains("000500"));
  expect_sources_kept_apart();
}

// A check can pass, fail or get no answer. No answer keeps a stock that was already a member,
// while a new stock gets one more try and is left out if that also brings nothing. A decided
// failure removes a member like any other stock.
TEST_F(UniverseBuild, ARebuildKeepsMembersWhoseChecksGotNoAnswer) {
  struct Stock {
    const char* code;
    const char* amount;
    std::function<void(StockScript&)> change;
  };
  const Stock stocks[] = {
      {"000100", "60000000000", [](StockScript& s) { s.book_status = 503; }},  // member
      {"000200", "55000000000",  // member, neither flow answer came
       [](StockScript& s) { s.program_status = s.investor_status = 500; }},
      {"000300", "50000000000", [](StockScript& s) { s = failing_order_book(); }},  // member
      {"000400", "45000000000", [](StockScript& s) { s.book_status = 503; }},       // new
      {"000500", "42000000000", [](StockScript& s) { s.book_status = 503; }},  // new, then answers
      {"000600", "40000000000", [](StockScript&) {}},                          // new
      {"000700", "35000000000", [](StockScript&) {}},                          // member
  };
  std::vector<Row> rows;
  for (const auto& stock : stocks) rows.push_back(good_row(stock.code, "KOSPI", stock.amount));
  listing_.put("2026-03-20", listing_csv(rows));
  // 999999 is a member that the listing does not hold; it must not appear in the result, since
  // membership only matters for stocks the walk reaches. The sender is null here and set for each
  // round.
  const BuildContext members{{"000100", "000200", "000300", "000700", "999999"}, nullptr};

  SequentialRequests one_by_one;
  LastFirstRequests last_first;
  for (CheckRequests* sender :
       {static_cast<CheckRequests*>(&one_by_one), static_cast<CheckRequests*>(&last_first)}) {
    // Scripts are set again for each sender, because the first round leaves 000500 with a passing
    // script.
    for (const auto& stock : stocks) {
      StockScript script;
      stock.change(script);
      api_.script(stock.code, script);
    }
    // 000500's order book answers from its second request on.
    std::atomic<int> asked{0};
    api_.on_request([&](const std::string& path, const std::string& code) {
      // The counter stands last in the condition, so only order-book requests for 000500 raise it.
      // Its first request gets the 503 and the second finds the passing script.
      if (path == "/api/v1/orderbook" && code == "000500" && ++asked == 2)
        api_.script("000500", StockScript());
    });
    api_.server().clear_requests();
    BuildContext context = members;
    context.requests = sender;

    const auto build = build_candidate_universe(10, kMonday, {}, context);
    EXPECT_EQ(codes_of(build.candidates),
              (std::vector<std::string>{"000100", "000200", "000500", "000600", "000700"}))
        << "members without an answer stay, a decided failure goes, a new stock answered on "
           "its second try joins";
    // Kept are 000100 and 000200; the one left out is 000400. 000500 counts in neither, since its
    // second try was answered.
    EXPECT_EQ(build.kept_unanswered, 2u);
    EXPECT_EQ(build.left_unanswered, 1u);
    const auto books = [&](const std::string& code) {
      const auto requests = api_.data_requests();
      return std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
        return r.path == "/api/v1/orderbook" && MarketApi::code_of(r) == code;
      });
    };
    EXPECT_EQ(books("000400"), 2) << "a new stock is asked once more";
    EXPECT_EQ(books("000100"), 1) << "a member is not";
    // The callback holds a reference to this round's counter, so it must be removed before the
    // counter goes out of scope.
    api_.on_request({});
  }
}

TEST_F(UniverseBuild, AMarketWithoutListingOrCacheContributesNothing) {
  listing_.put("2026-03-23", listing_csv({good_row("005930"), good_row("035720", "KOSDAQ")}));
  // Asking for KOSPI alone leaves KOSDAQ without cached rows. In the later build 035720 is
  // therefore absent, although the old file still lists it.
  detail::_get_kospi_gainers_with_amount(60, kMonday);  // caches KOSPI rows only

  // A week later no listing of the last five dates exists; the volume history
  // still finds the older file among its nine dates.
  const auto later = local_noon(2026, 3, 30);
  EXPECT_EQ(codes_of(get_candidate_universe(5, later)), std::vector<std::string>{"005930"});
}

// Each market's selection throws when it has neither listing nor cache, but the build turns that
// into an empty list for its caller.
TEST_F(UniverseBuild, NoSourceAtAllGivesAnEmptyList) {
  EXPECT_TRUE(get_candidate_universe(25, kMonday).empty());
  EXPECT_TRUE(api_.data_requests().empty());
}

// The newest listing is readable and supplies the candidate; the older file matters for the mean
// volume alone. An unreadable number there is thrown on rather than skipped, and before any
// market-data request is sent.
TEST_F(UniverseBuild, ANonNumericVolumeInTheHistoryReachesTheCaller) {
  listing_.put("2026-03-20", listing_csv({good_row("005930")}));
  Row garbled = good_row("005930");
  garbled.volume = "많음";
  listing_.put("2026-03-18", listing_csv({garbled}));
  EXPECT_THROW(get_candidate_universe(5, kMonday), base::NumberError);
  EXPECT_TRUE(api_.data_requests().empty());
}

TEST_F(UniverseBuild, ProgressCountsTheLiveChecksOfTheWalk) {
  std::vector<Row> rows;
  for (int i = 0; i < 30; ++i) {
    rows.push_back(good_row(std::to_string(100000 + i), "KOSPI"));
    rows.push_back(good_row(std::to_string(200000 + i), "KOSDAQ"));
  }
  listing_.put("2026-03-20", listing_csv(rows));
  std::vector<std::pair<int, int>> seen;
  // Compares the reported count with the stocks the server has seen, so a report made too early
  // fails at the call where it happens.
  const UniverseProgress record = [&](int checked, int to_check) {
    seen.emplace_back(checked, to_check);
    EXPECT_EQ(api_.codes_tested().size(), static_cast<std::size_t>(checked))
        << "reported after the check, not before";
  };

  // Every stock passes: the walk stops once three are in, three of the pool's
  // 12 (6 of each market), fewer than the limit of 40.
  EXPECT_EQ(get_candidate_universe(3, kMonday, record).size(), 3u);
  // The first report comes before any check, with zero done, and the total stays at 12 although
  // the walk ends after three.
  EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{0, 12}, {1, 12}, {2, 12}, {3, 12}}));

  // Every stock fails its last check: all 40 are walked, in order.
  StockScript fails_last_check;
  fails_last_check.program = {{"records", base::Json::array()}};
  api_.set_default(fails_last_check);
  api_.server().clear_requests();
  seen.clear();
  EXPECT_TRUE(get_candidate_universe(10, kMonday, record).empty());
  // Forty checks plus the opening report of zero. The assertion stops the test on a wrong size,
  // since the loop below indexes up to 40.
  ASSERT_EQ(seen.size(), 41u);
  for (int i = 0; i <= 40; ++i) EXPECT_EQ(seen[i], std::make_pair(i, 40));

  // Nothing to check: no progress at all.
  seen.clear();
  get_candidate_universe(0, kMonday, record);
  EXPECT_TRUE(seen.empty());
}

}  // namespace
}  // namespace universe
