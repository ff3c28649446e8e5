/*
 * Checks how trades are marked buy or sell from their price steps, and what share of recent traded
 * value was bought. The tick rule tests build a JSON list with the newest trade first, tag it, and
 * read the sides back in reverse so that a case reads in time order. The ratio tests skip the
 * tagging: they hand over trades with chosen sides, stamped a given age before one fixed instant,
 * so no result depends on the clock. Both groups also check which error bad input raises.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "base/numbers.hpp"
#include "engine/records.hpp"
#include "engine/trades.hpp"
#include "market_data.hpp"
#include "support/shared_fixtures.hpp"

namespace {

using base::Json;
using engine_test::trade;
using namespace std::chrono_literals;

// Trades listed newest first from prices given oldest first, as a market
// tape is read.
Json trades_oldest_first(const std::vector<double>& prices) {
  // The index doubles as the second of the timestamp, so {100, 99} becomes 99 at 09:30:01 followed
  // by 100 at 09:30:00. Testing before decrementing keeps the unsigned index from wrapping, and no
  // prices give an empty array.
  Json list = Json::array();
  for (std::size_t i = prices.size(); i-- > 0;)
    list.push_back(trade(prices[i], 10, fmt::format("2026-03-25T09:30:{:02}+09:00", i)));
  return list;
}

std::vector<std::string> sides_oldest_first(const std::vector<engine::TaggedTrade>& tagged) {
  std::vector<std::string> out;
  for (auto it = tagged.rbegin(); it != tagged.rend(); ++it) out.push_back(it->side);
  return out;
}

TEST(TickRule, SidesFollowThePriceStepsOldestFirst) {
  struct Case {
    std::vector<double> prices;  // oldest first
    std::vector<std::string> sides;
  };
  // A first trade has no earlier price and counts as a buy; an unchanged price repeats the side
  // before it. So 100, 99, 99, 100 reads buy, sell, sell, buy.
  const std::vector<Case> cases = {
      {{100, 100, 99, 99, 101}, {"buy", "buy", "sell", "sell", "buy"}},
      {{100}, {"buy"}},
      {{100, 100, 100}, {"buy", "buy", "buy"}},
      {{100, 99, 99, 100, 100, 98.5}, {"buy", "sell", "sell", "buy", "buy", "sell"}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    const auto tagged = engine::classify_trades_tick_rule(trades_oldest_first(c.prices));
    EXPECT_EQ(sides_oldest_first(tagged), c.sides) << testing::PrintToString(c.prices);
  }
}

TEST(TickRule, TaggedTradesKeepEveryMemberInTheGivenOrder) {
  Json trades = trades_oldest_first({100, 99});
  // Index 0 is the newest trade, the one at 99, so its side below is a sell.
  trades[0]["sequence"] = 7;  // a member the engine does not know
  const Json before = trades;
  const auto tagged = engine::classify_trades_tick_rule(trades);
  EXPECT_EQ(trades, before);
  ASSERT_EQ(tagged.size(), 2u);
  EXPECT_EQ(tagged[0].trade, before[0]);
  const Json expected = {
      {"price", "99"},     {"volume", "10"}, {"timestamp", "2026-03-25T09:30:01+09:00"},
      {"currency", "KRW"}, {"sequence", 7},  {"side", "sell"}};
  // Comparing the dumped text checks the order in which the members are written as well as their
  // values, with the side last.
  EXPECT_EQ(Json(tagged[0]).dump(), expected.dump());
  const auto back = Json(tagged[0]).get<engine::TaggedTrade>();
  // The original has no side member, so reading back must take the side out of the trade again.
  EXPECT_EQ(back.trade, before[0]);
  EXPECT_EQ(back.side, "sell");
}

TEST(TickRule, ReadsTheServersSampleTrades) {
  std::ifstream in(test_support::shared_fixture("toss_openapi_examples.json"));
  if (!in) MORU_WITHOUT_SHARED_FIXTURE("shared fixtures absent");
  const Json sample = Json::parse(in);
  const Json& items = sample["trades"]["response_200"]["result"];
  const auto tagged = engine::classify_trades_tick_rule(items);
  ASSERT_EQ(tagged.size(), 3u);
  // 72000 (oldest), 71900, 72000 (newest).
  EXPECT_EQ(sides_oldest_first(tagged), (std::vector<std::string>{"buy", "sell", "buy"}));
  EXPECT_EQ(tagged[0].trade["currency"], "KRW");
}

TEST(TickRule, MalformedPriceRaises) {
  Json trades = trades_oldest_first({100, 101});
  // Index 1 is the older trade, because the list runs newest first.
  trades[1]["price"] = "n/a";
  EXPECT_THROW(engine::classify_trades_tick_rule(trades), base::NumberError);
  // Input that is no list at all raises a different error from a bad number inside one.
  EXPECT_THROW(engine::classify_trades_tick_rule(Json("trades")), engine::DataError);
}

// A tagged trade of value price x volume, `age` before the reference time.
struct Tape {
  // Negative for a trade stamped after the reference.
  double age_seconds;
  double price;
  double volume;
  const char* side;
};

// The "now" of the ratio tests: a trade aged 60 seconds is stamped 09:30:00 KST.
const base::Instant kReference = base::parse_iso8601("2026-03-25T09:31:00+09:00")->instant();

// Rows keep their given order and are not sorted by age, which lets a case put an old trade ahead
// of newer ones.
std::vector<engine::TaggedTrade> tape(const std::vector<Tape>& rows) {
  std::vector<engine::TaggedTrade> out;
  for (const Tape& r : rows) {
    // Rounding matters for 60.000001 seconds, which a double holds only approximately: truncation
    // could drop the last microsecond and put the trade back on the window's edge.
    const auto when = kReference - std::chrono::round<std::chrono::microseconds>(
                                       std::chrono::duration<double>(r.age_seconds));
    out.push_back({trade(r.price, r.volume, base::format_kst_iso(when)), r.side});
  }
  return out;
}

TEST(BuyTradeRatio, CountsTheWindowUpToTheFirstOlderTrade) {
  struct Case {
    const char* name;
    std::vector<Tape> rows;  // newest first
    // No value means nothing could be measured, which differs from 0.0, where trades were counted
    // but none was a buy.
    std::optional<double> expected;
    int window = 60;
  };
  // The ratio is buy value over total value. In "weighted by value" that is 2000 / (2000 + 2000 +
  // 1000) = 0.4, where counting trades would give a third. In "stop at the first older trade" the
  // sell aged 3 seconds is never reached, so the result is 1.0 and not 0.5.
  const std::vector<Case> cases = {
      {"no trades", {}, std::nullopt},
      {"all older than the window", {{61, 100, 10, "buy"}, {90, 100, 10, "buy"}}, std::nullopt},
      {"exactly as old as the window counts", {{60, 100, 10, "sell"}, {60, 100, 30, "buy"}}, 0.75},
      {"a microsecond older does not", {{1, 100, 10, "sell"}, {60.000001, 100, 30, "buy"}}, 0.0},
      {"first entry too old hides newer ones",
       {{61, 100, 10, "buy"}, {5, 100, 10, "buy"}, {1, 100, 10, "buy"}},
       std::nullopt},
      {"stop at the first older trade",
       {{2, 100, 10, "buy"}, {70, 100, 10, "sell"}, {3, 100, 10, "sell"}},
       1.0},
      {"a trade stamped after now counts", {{-5, 100, 10, "buy"}, {10, 100, 30, "sell"}}, 0.25},
      {"all sell gives zero, not absent", {{1, 100, 10, "sell"}, {2, 101, 5, "sell"}}, 0.0},
      {"weighted by value", {{1, 200, 10, "buy"}, {2, 100, 20, "sell"}, {3, 50, 20, "sell"}}, 0.4},
      {"only trades of no value", {{1, 100, 0, "buy"}, {2, 100, 0, "sell"}}, std::nullopt},
      {"a shorter window", {{10, 100, 10, "buy"}, {31, 100, 10, "sell"}}, 1.0, 30},
  };
  for (const Case& c : cases) {
    const auto ratio = engine::compute_buy_trade_ratio(tape(c.rows), c.window, kReference);
    EXPECT_EQ(ratio, c.expected) << c.name;
  }
}

TEST(BuyTradeRatio, ReadsTimestampsWithAnyOffset) {
  // 00:30:30Z is 09:30:30 KST, thirty seconds before the reference.
  std::vector<engine::TaggedTrade> tagged = {
      {trade(100, 10, "2026-03-25T00:30:30.5Z"), "buy"},
      {trade(100, 10, "2026-03-25T08:30:00.000+08:00"), "sell"}};
  // The second stamp is 09:30:00 KST, exactly sixty seconds old and so still counted. Both trades
  // are worth 1000, hence one half.
  EXPECT_EQ(engine::compute_buy_trade_ratio(tagged, 60, kReference), 0.5);
}

TEST(BuyTradeRatio, TimestampWithoutOffsetOrUnreadableRaises) {
  // A time without an offset, a date alone, a time alone, and a number in place of text.
  for (const Json& stamp : {Json("2026-03-25T09:30:30"), Json("2026-03-25"), Json("09:30:30+09:00"),
                            Json(1774398630)}) {
    std::vector<engine::TaggedTrade> tagged = {{trade(100, 10, "x"), "buy"}};
    tagged[0].trade["timestamp"] = stamp;
    EXPECT_THROW(engine::compute_buy_trade_ratio(tagged, 60, kReference), engine::DataError)
        << stamp;
  }
  std::vector<engine::TaggedTrade> tagged = tape({{1, 100, 10, "buy"}});
  // The timestamp is readable here, so the error comes from the missing volume and is of the
  // number kind.
  tagged[0].trade.erase("volume");
  EXPECT_THROW(engine::compute_buy_trade_ratio(tagged, 60, kReference), base::NumberError);
}

}  // namespace
