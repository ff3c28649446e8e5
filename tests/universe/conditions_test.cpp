/*
 * Tests the filters a candidate must pass: mean volume, the fall over the opening minutes, the
 * order-book ratio, the program and foreign flows, and the sequence that joins the live ones. Most
 * tests are tables in which a case scripts the server's answers for its own stock code and then
 * runs the check on that code. The checks differ in what they do without usable data: the opening
 * check lets the stock through, while the order-book check turns it down. The verdict functions
 * also tell a failed check from an unanswered one, which the boolean checks fold into false.
 */
#include "universe/conditions.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "market/operations.hpp"
#include "market_api.hpp"
#include "universe/constants.hpp"
#include "universe_env.hpp"

namespace universe {
namespace {

using universe_test::bars;
using universe_test::investor_days;
using universe_test::MarketApi;
using universe_test::orderbook;
using universe_test::program_days;
using universe_test::StockScript;

class Conditions : public ::testing::Test {
 protected:
  universe_test::ListingHost listing_;
  MarketApi api_;
  universe_test::Environment env{listing_, api_.server().base_url()};

  // Scripts `code` with `change` applied to a passing script.
  template <typename Change>
  std::string scripted(const std::string& code, Change change) {
    // An unchanged script passes the live checks, so whatever `change` alters is the sole cause of
    // a failure.
    StockScript s;
    change(s);
    api_.script(code, s);
    return code;
  }
};

TEST(AverageVolume, MeanOfTheHistoryAgainstTheMinimum) {
  // A averages exactly 1,000,000 and passes; B averages 999,999.5 and fails, so the mean is not
  // rounded up. D has an empty history and E has no entry at all, and both fail instead of
  // dividing by zero or throwing.
  const VolumeHistory history{
      {"A", {1'500'000, 500'000}}, {"B", {1'500'000, 499'999}}, {"C", {1'000'000}}, {"D", {}}};
  EXPECT_TRUE(detail::_passes_avg_volume("A", history));
  EXPECT_FALSE(detail::_passes_avg_volume("B", history));
  EXPECT_TRUE(detail::_passes_avg_volume("C", history));
  EXPECT_FALSE(detail::_passes_avg_volume("D", history));
  EXPECT_FALSE(detail::_passes_avg_volume("E", history));
}

TEST_F(Conditions, OpeningMinutesCheckAtItsBoundaries) {
  // Builds four one-minute bars of which the first three count: the change runs from the first
  // open to the third close. The fourth bar's prices of 1 would mean a fall of 99.99 % and make
  // the passing cases fail if it were read.
  auto opening = [](std::string first_stamp, double open, double third_close) {
    return base::Json{{"candles", bars({{first_stamp, open, open},
                                        {"2026-03-23T09:01:00+09:00", open, open},
                                        {"2026-03-23T09:02:00+09:00", open, third_close},
                                        {"2026-03-23T09:03:00+09:00", 1, 1}})}};
  };
  struct Case {
    const char* what;
    base::Json candles;
    int status;
    bool holds;
  };
  // The limit itself still holds: 10000 to 9000 is -10.0 %, 10000 to 8950 is -10.5 % and fails.
  // The check applies when the bars begin in the opening minutes, up to 09:09 here, so the fall
  // from 10000 to 100 that starts at 10:15 is let through. The remaining cases pair a steep fall
  // with missing, unreadable or refused data and expect the stock to pass.
  const Case cases[] = {
      {"exactly -10.0 %", opening("2026-03-23T09:00:00+09:00", 10000, 9000), 200, true},
      {"-10.5 %", opening("2026-03-23T09:00:00+09:00", 10000, 8950), 200, false},
      {"blank separator", opening("2026-03-23 09:00:00", 10000, 8950), 200, false},
      {"opening minute 09:09", opening("2026-03-23T09:09:00+09:00", 10000, 8950), 200, false},
      {"bars start at 10:15", opening("2026-03-23T10:15:00+09:00", 10000, 100), 200, true},
      {"no timestamp",
       [] {
         // Prices that fall by 99 %, so the case would fail if the bars were judged without
         // knowing when they began.
         auto c = bars({{"x", 10000, 10000}, {"y", 10000, 10000}, {"z", 10000, 100}});
         c[2].erase("timestamp");
         return base::Json{{"candles", c}};
       }(),
       200, true},
      {"two bars only",
       base::Json{{"candles", bars({{"2026-03-23T09:00:00+09:00", 10000, 100},
                                    {"2026-03-23T09:01:00+09:00", 100, 100}})}},
       200, true},
      {"no candles member", base::Json::object(), 200, true},
      {"open of zero", opening("2026-03-23T09:00:00+09:00", 0, 8950), 200, true},
      {"unreadable open",
       [&] {
         // Starts from the -10.5 % bars that fail above, so the unreadable price is what turns the
         // result around.
         auto c = opening("2026-03-23T09:00:00+09:00", 10000, 8950);
         c["candles"][3]["openPrice"] = "n/a";
         return c;
       }(),
       200, true},
      {"server error", opening("2026-03-23T09:00:00+09:00", 10000, 8950), 500, true},
  };
  int i = 0;
  for (const auto& c : cases) {
    // A code of its own for each case keeps the scripts apart and makes the first request belong
    // to 100000, which the query check below relies on.
    const auto code = std::to_string(100000 + i++);
    scripted(code, [&](StockScript& s) {
      s.candles = c.candles;
      s.candles_status = c.status;
    });
    EXPECT_EQ(detail::_check_first_3min(code), c.holds) << c.what;
  }
  const auto first = api_.data_requests().at(0);
  EXPECT_EQ(first.path, "/api/v1/candles");
  EXPECT_EQ(first.query,
            (base::Params{{"symbol", "100000"}, {"interval", "1m"}, {"count", "200"}}));
}

TEST_F(Conditions, OrderBookImbalanceAtItsBoundaries) {
  struct Case {
    const char* what;
    base::Json book;
    int status;
    bool holds;
  };
  // Takes the book by value, so the member is erased from a copy.
  auto without = [](base::Json book, const char* member) {
    book.erase(member);
    return book;
  };
  // With its volume the level would give 900 against 1000, which passes; one unreadable level is
  // enough to fail the book.
  auto level_without_volume = [] {
    auto b = orderbook({900}, {1000});
    b["asks"][0].erase("volume");
    return b;
  };
  // Volumes are summed over the levels of a side: 500 + 300 asks against 600 + 400 bids is 0.8 and
  // just holds, 799 against 1000 does not. An empty bid side fails rather than dividing by zero.
  // The server-error case carries a book of 5000 against 1000 that would pass, so the status alone
  // decides it.
  const Case cases[] = {
      {"asks 800 against bids 1000", orderbook({500, 300}, {600, 400}), 200, true},
      {"asks 799 against bids 1000", orderbook({499, 300}, {600, 400}), 200, false},
      {"empty bid side", orderbook({800}, {}), 200, false},
      {"no bid side", without(orderbook({800}, {1000}), "bids"), 200, false},
      {"no ask side", without(orderbook({800}, {1000}), "asks"), 200, false},
      {"level without volume", level_without_volume(), 200, false},
      {"server error", orderbook({5000}, {1000}), 503, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto code = std::to_string(200000 + i++);
    scripted(code, [&](StockScript& s) {
      s.book = c.book;
      s.book_status = c.status;
    });
    EXPECT_EQ(detail::_check_orderbook_imbalance(code), c.holds) << c.what;
  }
  // A failed request says nothing of the book; one that does not read fails it.
  EXPECT_EQ(detail::orderbook_verdict(market::fetch_orderbook("200006")), detail::Verdict::unknown);
  // The codes follow from positions in the table: 200006 is the server error, 200005 the level
  // without volume. Moving or inserting cases means changing them.
  EXPECT_EQ(detail::orderbook_verdict(market::fetch_orderbook("200005")), detail::Verdict::fails);
}

// The check holds when P and Q both hold, or R alone, or S alone. P and Q look at the latest day,
// while R needs two program days and S two investor days. To test one branch, a case has to keep
// the others from holding.
TEST_F(Conditions, ProgramAndForeignFlowsCombine) {
  struct Case {
    const char* what;
    // The base for P's share; zero makes P fail instead of dividing by it.
    double today_volume;
    base::Json program;  // days as served, latest first
    base::Json foreign;
    bool holds;
  };
  // P and Q hold, R and S do not: one program day, one foreign day.
  const auto p_and_q_program = program_days({{10'000, 0}});
  const auto q_foreign = investor_days({1});
  // P accepts a share from 1 % to 100 %, both included: 10,000 of 1,000,000 and 10,000 of 10,000
  // hold, while 10,000 of 9,999 and of 1,000,001 do not. R does not depend on the sign, as -500
  // and -300 hold, but a day of 0.5 breaks it. With an empty day list the check fails even if the
  // other list would satisfy R or S by itself.
  const Case cases[] = {
      {"P and Q", 1'000'000, p_and_q_program, q_foreign, true},
      {"P at 1 %", 1'000'000, program_days({{10'000, 0}, {0, 0}}), investor_days({1, 0}), true},
      {"P at 100 %", 10'000, p_and_q_program, q_foreign, true},
      {"P above 100 %", 9'999, p_and_q_program, q_foreign, false},
      {"P below 1 %", 1'000'001, p_and_q_program, q_foreign, false},
      {"P true, Q false, R and S false", 1'000'000, p_and_q_program, investor_days({0.5}), false},
      {"volume 0 fails P, R still holds", 0, program_days({{0, -500}, {0, -300}}),
       investor_days({0}), true},
      {"volume 0 fails P, S still holds", 0, program_days({{0, 0}}), investor_days({-5, 3}), true},
      {"R needs two days", 0, program_days({{0, 900}}), investor_days({0}), false},
      {"R needs both days", 0, program_days({{0, 900}, {0, 0.5}}), investor_days({0, 0}), false},
      {"no program days", 1'000'000, base::Json::array(), investor_days({500, 500}), false},
      {"no investor days", 1'000'000, program_days({{0, 500}, {0, 500}}), base::Json::array(),
       false},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto code = std::to_string(300000 + i++);
    scripted(code, [&](StockScript& s) {
      s.program = {{"records", c.program}};
      s.investor = {{"records", c.foreign}};
    });
    EXPECT_EQ(detail::_check_program_and_foreign(code, c.today_volume), c.holds) << c.what;
  }
}

// A failed request leaves the combined check unanswered unless the other
// answer settles it (R needs the program days alone, S the investor days
// alone); an answer that does not read fails it. Both requests are always sent.
TEST_F(Conditions, ProgramAndForeignFailuresAfterBothRequests) {
  using detail::Verdict;
  struct Case {
    const char* what;
    std::function<void(StockScript&)> change;
    Verdict verdict;
  };
  // The default investor days satisfy S and the default program days satisfy R, so one failed
  // request still gives a positive verdict unless the case also spoils the other answer.
  const Case cases[] = {
      {"program down, S holds", [](StockScript& s) { s.program_status = 500; }, Verdict::holds},
      {"program down, S does not",
       [](StockScript& s) {
         s.program_status = 500;
         // A single day cannot satisfy S, so the missing program answer could still have decided
         // the matter and the verdict stays open.
         s.investor = {{"records", investor_days({500})}};
       },
       Verdict::unknown},
      {"investor down, R holds", [](StockScript& s) { s.investor_status = 404; }, Verdict::holds},
      {"investor down, R does not",
       [](StockScript& s) {
         s.investor_status = 404;
         // The second number is 0 on one of the two days, which breaks R although the first number
         // is large on both.
         s.program = {{"records", program_days({{100000, 500}, {100000, 0}})}};
       },
       Verdict::unknown},
      {"both down",
       [](StockScript& s) {
         s.program_status = 500;
         s.investor_status = 500;
       },
       Verdict::unknown},
      {"unreadable program day",
       [](StockScript& s) { s.program["records"][1]["nonArbitrage"]["netBuyVolume"] = "many"; },
       Verdict::fails},
      {"foreigner not a record",
       [](StockScript& s) { s.investor["records"][0]["foreigner"] = "lots"; }, Verdict::fails},
  };
  int i = 0;
  for (const auto& c : cases) {
    const auto code = scripted(std::to_string(400000 + i++), c.change);
    // Taken anew in each case, since the verdict check at the end of the loop sends two more
    // requests of its own.
    const auto before = api_.data_requests().size();
    // The boolean form is true for a holding verdict alone, so an unknown one reads as false here.
    EXPECT_EQ(detail::_check_program_and_foreign(code, 1'000'000), c.verdict == Verdict::holds)
        << c.what;
    const auto requests = api_.data_requests();
    // Stops the test on a wrong count, because the next lines index both new requests. It also
    // shows that a failed program request does not save the investor request.
    ASSERT_EQ(requests.size(), before + 2) << c.what;
    EXPECT_EQ(requests[before].path, "/api/v1/stocks/" + code + "/program-trades");
    EXPECT_EQ(requests[before].query_value("count"), "2");
    EXPECT_EQ(requests[before + 1].path, "/api/v1/stocks/" + code + "/investor-trading");
    EXPECT_EQ(requests[before + 1].query_value("count"), "2");
    EXPECT_EQ(
        detail::program_and_foreign_verdict(market::fetch_program_trades(code, 2),
                                            market::fetch_investor_trading(code, 2), 1'000'000),
        c.verdict)
        << c.what;
  }
}

// The number of requests shows where the sequence stopped: 1 after the candles, 2 after the order
// book, 4 once both flow requests have gone out. A combined failure costs as much as a pass.
TEST_F(Conditions, IntradayFiltersStopAtTheFirstFailure) {
  const auto fails_n = scripted("500001", [](StockScript& s) {
    // From 10000 to 8000 is a fall of 20 %, clearly past the 10 % limit.
    s.candles = {{"candles", bars({{"2026-03-23T09:00:00+09:00", 10000, 10000},
                                   {"2026-03-23T09:01:00+09:00", 10000, 10000},
                                   {"2026-03-23T09:02:00+09:00", 10000, 8000}})}};
  });
  const auto fails_o = scripted("500002", [](StockScript& s) { s.book = orderbook({1}, {1000}); });
  const auto fails_combined = scripted("500003", [](StockScript& s) {
    s.program = {{"records", base::Json::array()}};
  });
  const auto passes = scripted("500004", [](StockScript&) {});

  auto requests_for = [&](const std::string& code) {
    Candidate c;
    c.code = code;
    // The day's volume that the program share is measured against.
    c.volume = 2'000'000;
    const auto before = api_.data_requests().size();
    const bool verdict = detail::_passes_intraday_filters(c);
    return std::pair{verdict, api_.data_requests().size() - before};
  };
  EXPECT_EQ(requests_for(fails_n), std::pair(false, std::size_t{1}));
  EXPECT_EQ(requests_for(fails_o), std::pair(false, std::size_t{2}));
  EXPECT_EQ(requests_for(fails_combined), std::pair(false, std::size_t{4}));
  EXPECT_EQ(requests_for(passes), std::pair(true, std::size_t{4}));
}

}  // namespace
}  // namespace universe
