/*
 * Drives a StreamStore directly with REST snapshots, stream frames and steady times worked out by
 * hand, so that no case sleeps or needs a server. The merge cases seed and add trades in a chosen
 * order and compare what is read back as short strings. The others read the store at chosen
 * instants to find when it gives nothing, how many trades it holds and how trades become a minute
 * bar. Each test acknowledges the channels of a code before it feeds data for it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/time.hpp"
#include "market/stream_store.hpp"

namespace {

using base::Json;
using market::StreamStore;
using std::chrono::milliseconds;
using Steady = StreamStore::Steady;

const std::vector<std::string> kBoth{"trade:kr:005930", "orderbook:kr:005930"};

// A trade as both sides write it; REST and the stream spell the time alike
// here, and one case spells it differently on purpose.
struct T {
  const char* time;
  const char* price;
  const char* volume;
};

// Price and volume stay text, so the spelling in T reaches the store: t3_utc gives "72000.0" where
// t3 gives "72000".
Json rest_item(const T& t) {
  return {{"price", t.price}, {"volume", t.volume}, {"timestamp", t.time}, {"currency", "KRW"}};
}

// Carries every value twice, parsed for comparing and as the item to show; std::stod throws if a
// price or volume is not a number.
market::StreamTrade frame(const T& t) {
  return {"005930", std::stod(t.price), std::stod(t.volume), t.time, rest_item(t)};
}

// Keeps the order it is given, so the caller must list the newest trade first.
Json snapshot(const std::vector<T>& newest_first) {
  Json items = Json::array();
  for (const auto& t : newest_first) items.push_back(rest_item(t));
  return items;
}

// Cuts the seconds and their fraction out of the timestamp: "2026-10-13T09:30:03.500+09:00" gives
// "03.500". A time without a fraction gives another text, "03Z" for t3_utc, so the result also
// tells whose spelling was kept.
std::vector<std::string> shown(const Json& items) {
  std::vector<std::string> out;
  for (const auto& item : items)
    out.push_back(item["timestamp"].get<std::string>().substr(17, 6) + "/" +
                  item["price"].get<std::string>() + "/" + item["volume"].get<std::string>());
  return out;
}

const T t1{"2026-10-13T09:30:01.000+09:00", "72000", "10"};
const T t2{"2026-10-13T09:30:02.000+09:00", "72100", "20"};
const T t3{"2026-10-13T09:30:03.000+09:00", "72000", "30"};
const T t4{"2026-10-13T09:30:04.000+09:00", "72200", "40"};
// Shares its second and price with t3 and differs in fraction and volume, so matching on whole
// seconds and price alone would mix the two up.
const T twin{"2026-10-13T09:30:03.500+09:00", "72000", "5"};
const T t0{"2026-10-13T09:30:00.500+09:00", "71900", "1"};
// t3 as another writer spells it: no fraction, UTC.
const T t3_utc{"2026-10-13T00:30:03Z", "72000.0", "30"};

TEST(StreamStore, SeamNeitherLosesNorDoublesATrade) {
  struct Step {
    enum { stream, rest } kind;
    std::vector<T> trades;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> expected;  // newest first
  };
  // Matching has to count, not just look for an equal trade. With one twin in the snapshot and two
  // in the stream, the first frame is the snapshot's own and the second is new, which makes two.
  // With both in the snapshot, each frame uses up one of them and the result is again two.
  const Case cases[] = {
      {"frames after the snapshot, the first of them late",
       {{Step::rest, {t3, t2, t1}}, {Step::stream, {t3, t4}}},
       {"04.000/72200/40", "03.000/72000/30", "02.000/72100/20", "01.000/72000/10"}},
      {"frames before the snapshot's answer, all in it",
       {{Step::stream, {t2, t3}}, {Step::rest, {t3, t2, t1}}, {Step::stream, {t4}}},
       {"04.000/72200/40", "03.000/72000/30", "02.000/72100/20", "01.000/72000/10"}},
      {"a frame before the answer that the snapshot missed",
       {{Step::stream, {t3, t4}}, {Step::rest, {t3, t2, t1}}},
       {"04.000/72200/40", "03.000/72000/30", "02.000/72100/20", "01.000/72000/10"}},
      {"the same trade spelt otherwise",
       {{Step::rest, {t3, t2}}, {Step::stream, {t3_utc}}},
       {"03.000/72000/30", "02.000/72100/20"}},
      {"two real trades alike, one in the snapshot",
       {{Step::rest, {twin, t3}}, {Step::stream, {twin, twin}}},
       {"03.500/72000/5", "03.500/72000/5", "03.000/72000/30"}},
      {"two real trades alike, both in the snapshot",
       {{Step::rest, {twin, twin, t3}}, {Step::stream, {twin, twin}}},
       {"03.500/72000/5", "03.500/72000/5", "03.000/72000/30"}},
      {"a late frame older than the snapshot",
       {{Step::rest, {t2, t1}}, {Step::stream, {t0}}},
       {"02.000/72100/20", "01.000/72000/10", "00.500/71900/1"}},
      {"a snapshot taken again over streamed trades",
       {{Step::rest, {t2, t1}}, {Step::stream, {t3, t4}}, {Step::rest, {t4, t3, t2}}},
       {"04.000/72200/40", "03.000/72000/30", "02.000/72100/20", "01.000/72000/10"}},
  };
  for (const auto& c : cases) {
    StreamStore store;
    // One instant serves for all steps and for the reading, so silence never plays a part in these
    // cases.
    const auto now = Steady::now();
    store.acknowledged(kBoth, now);
    for (const auto& step : c.steps) {
      if (step.kind == Step::rest) {
        store.seed_trades("005930", snapshot(step.trades));
      } else {
        for (const auto& t : step.trades) store.add_trade(frame(t), now);
      }
    }
    const auto items = store.trades("005930", now);
    // Stops the test on an empty result, because the next line dereferences it.
    ASSERT_TRUE(items) << c.name;
    EXPECT_EQ(shown(market::trade_items(*items)), c.expected) << c.name;
  }
}

TEST(StreamStore, KeepsTheNewestFifty) {
  StreamStore store;
  const auto now = Steady::now();
  store.acknowledged(kBoth, now);
  // An empty snapshot is still a snapshot; without any, trades() would give nothing however many
  // frames came.
  store.seed_trades("005930", Json::array());
  const base::Instant start = base::parse_iso8601("2026-10-13T09:30:00+09:00")->instant();
  // Trades lie 100 ms apart, so number 119, the last of the 120, is at 09:30:11.900.
  const auto time_of = [&](int i) { return base::format_kst_iso(start + milliseconds(100 * i)); };
  // Out of order within each second, as a lossy feed may deliver them.
  for (int second = 0; second < 12; ++second)
    for (int tenth : {9, 0, 1, 2, 3, 4, 5, 6, 7, 8}) {
      // Tenth 9 comes first: second 3 delivers number 39 and then 30 to 38, each of which must be
      // put in behind it.
      const std::string time = time_of(second * 10 + tenth);
      store.add_trade(
          {"005930", 72000, 1, time, {{"price", "72000"}, {"volume", "1"}, {"timestamp", time}}},
          now);
    }
  const auto items = store.trades("005930", now);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), market::kStoredTrades);
  // Index 0 must be number 119, index 1 number 118 and so on, without a gap or a repeat.
  for (std::size_t i = 0; i < items->size(); ++i)
    ASSERT_EQ((*(*items)[i])["timestamp"], time_of(119 - static_cast<int>(i))) << i;
}

TEST(StreamStore, GivesNothingWhereRestMustAnswer) {
  const milliseconds stale{2'000};
  const auto t = Steady::now();
  // The "source" mark is what later tells a streamed book from a REST one; the empty sides do not
  // matter here.
  const market::StreamBook book{
      "005930",
      "",
      Json::array(),
      Json::array(),
      {{"asks", Json::array()}, {"bids", Json::array()}, {"source", "stream"}}};

  StreamStore store(stale);
  store.acknowledged(kBoth, t);
  // The acknowledgement alone makes the code streamed, before any data has come.
  EXPECT_TRUE(store.streamed("005930", t));
  EXPECT_FALSE(store.trades("005930", t)) << "no snapshot yet";
  store.seed_trades("005930", snapshot({t1}));
  EXPECT_TRUE(store.trades("005930", t));

  // Silence on both channels past the limit; a book frame brings the code
  // back, but what the silence lost needs a new snapshot.
  EXPECT_TRUE(store.trades("005930", t + stale));
  // The limit itself still counts as fresh: 2,000 ms after the last sign of life the trades are
  // given, at 2,001 ms they are not.
  EXPECT_FALSE(store.trades("005930", t + stale + milliseconds(1)));
  store.add_book(book, t + milliseconds(3'000));
  // The book frame is 1,000 ms old at this reading, well within the limit.
  ASSERT_TRUE(store.book("005930", t + milliseconds(4'000)));
  EXPECT_FALSE(store.trades("005930", t + milliseconds(4'000)));
  store.seed_trades("005930", snapshot({t2, t1}));
  EXPECT_TRUE(store.trades("005930", t + milliseconds(4'000)));
  // The REST book does not replace a streamed one.
  store.seed_book("005930", {{"source", "rest"}});
  EXPECT_EQ((*store.book("005930", t + milliseconds(4'000)))["source"], "stream");

  // A reconnect replays nothing: the code needs a snapshot again.
  store.disconnected();
  EXPECT_FALSE(store.streamed("005930", t + milliseconds(4'000)));
  store.acknowledged(kBoth, t + milliseconds(5'000));
  EXPECT_FALSE(store.trades("005930", t + milliseconds(5'000)));
  EXPECT_FALSE(store.book("005930", t + milliseconds(5'000)));
  store.seed_book("005930", {{"source", "rest"}});
  // The streamed book went with the connection, so now the REST one is taken.
  EXPECT_EQ((*store.book("005930", t + milliseconds(5'000)))["source"], "rest");

  // A code whose trades alone are streamed (a held code) is not one the scan reads.
  store.acknowledged({"trade:kr:000660", "trade:kr:005930", "orderbook:kr:005930"}, t);
  EXPECT_FALSE(store.streamed("000660", t));
  // A code left out of the set is forgotten.
  store.acknowledged({"trade:kr:000660"}, t);
  EXPECT_EQ(store.codes(), 1u);
  EXPECT_FALSE(store.streamed("005930", t));
}

TEST(StreamStore, FormingMinuteCountsTheTradesAfterTheCandles) {
  StreamStore store;
  const auto now = Steady::now();
  store.acknowledged(kBoth, now);
  const auto at = [](const char* text) { return base::parse_iso8601(text)->instant(); };
  // Trades up to this instant are in the candles, so the one at 09:30:10 must add neither its
  // price of 70000 nor its volume of 50.
  store.count_trades_after("005930", at("2026-10-13T09:30:20+09:00"));
  for (const T& t :
       {T{"2026-10-13T09:30:10+09:00", "70000", "50"},  // in the candles already
        T{"2026-10-13T09:30:30+09:00", "100", "5"}, T{"2026-10-13T09:30:40+09:00", "105", "1"},
        T{"2026-10-13T09:30:50+09:00", "99", "2"}})
    store.add_trade(frame(t), now);
  auto bar = store.forming_minute("005930");
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->minute, at("2026-10-13T09:30:00+09:00"));
  // Open is the first counted price and close the last, 100 and 99; the volume is 5 + 1 + 2 = 8.
  EXPECT_EQ((std::vector<double>{bar->open, bar->high, bar->low, bar->close, bar->volume}),
            (std::vector<double>{100, 105, 99, 99, 8}));
  // The first trade of a new minute starts the bar afresh, while first_minute stays at 09:30.
  store.add_trade(frame({"2026-10-13T09:31:05+09:00", "101", "3"}), now);
  bar = store.forming_minute("005930");
  EXPECT_EQ(bar->minute, at("2026-10-13T09:31:00+09:00"));
  EXPECT_EQ(bar->first_minute, at("2026-10-13T09:30:00+09:00")) << "a minute has closed since";
  EXPECT_EQ(bar->volume, 3);
  // A late frame of the closed minute changes neither.
  store.add_trade(frame({"2026-10-13T09:30:59+09:00", "90", "9"}), now);
  // Had the late trade at 90 been counted, the low would be 90.
  EXPECT_EQ(store.forming_minute("005930")->low, 101);
}

}  // namespace
