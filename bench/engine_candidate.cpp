// The signal engine's work for one candidate in one monitoring cycle: tag 50
// trades, score on 200 one-minute candles, check the entry rule. The parts are
// timed alone as well; BM_TickRuleCopying tags from a list the caller keeps.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/time.hpp"
#include "engine/entry_signal.hpp"
#include "engine/scoring.hpp"
#include "engine/trades.hpp"

namespace {

using base::Json;

// Numbers as numeric text and KST timestamps, the way the server sends them.
struct CandidateInputs {
  base::Instant now = base::parse_iso8601("2026-03-25T10:20:30.250+09:00")->instant();
  double price = 0;
  Json candles = Json::array();
  Json index = Json::array();
  Json orderbook;
  Json trades = Json::array();
  Json warnings = Json::array();

  CandidateInputs() {
    // A rise through the morning with a wobble, newest first.
    for (int i = 0; i < 200; ++i) {
      const double close =
          std::round(20000 * (1 - 0.0009 * i + 0.004 * std::sin(i * 0.7)) / 10) * 10;
      // One a minute back from 10:20; only the bars copy them.
      const std::string stamp = base::format_kst_iso(
          base::parse_iso8601("2026-03-25T10:20:00+09:00")->instant() - std::chrono::minutes(i));
      candles.push_back({{"timestamp", stamp},
                         {"openPrice", fmt::format("{}", close - 10)},
                         {"highPrice", fmt::format("{}", close + 30)},
                         {"lowPrice", fmt::format("{}", close - 40)},
                         {"closePrice", fmt::format("{}", close)},
                         {"volume", fmt::format("{}", 15000 + (i * 7919) % 9000)},
                         {"currency", "KRW"}});
    }
    for (int i = 0; i < 30; ++i) {
      const double close = 2650.37 * (1 - 0.0002 * i);
      index.push_back({{"timestamp", candles[static_cast<std::size_t>(i)]["timestamp"]},
                       {"openPrice", fmt::format("{:.2f}", close - 0.4)},
                       {"highPrice", fmt::format("{:.2f}", close + 0.9)},
                       {"lowPrice", fmt::format("{:.2f}", close - 1.1)},
                       {"closePrice", fmt::format("{:.2f}", close)},
                       {"volume", "5420000"}});
    }
    price = std::stod(candles[0]["closePrice"].get<std::string>());
    orderbook = {{"ok", true},
                 {"timestamp", "2026-03-25T10:20:30.123+09:00"},
                 {"currency", "KRW"},
                 {"asks", Json::array()},
                 {"bids", Json::array()}};
    for (int level = 0; level < 10; ++level) {
      orderbook["asks"].push_back({{"price", fmt::format("{}", price + 10 * (level + 1))},
                                   {"volume", fmt::format("{}", 1200 + 37 * level)}});
      orderbook["bids"].push_back({{"price", fmt::format("{}", price - 10 * level)},
                                   {"volume", fmt::format("{}", 1500 + 41 * level)}});
    }
    // Fifty trades over the last 55 seconds, so every one falls in the window.
    for (int i = 0; i < 50; ++i) {
      const auto when = now - std::chrono::milliseconds(1100 * i + 130);
      trades.push_back({{"price", fmt::format("{}", price + 10 * ((i * 5) % 3 - 1))},
                        {"volume", fmt::format("{}", 10 + (i * 31) % 200)},
                        {"timestamp", base::format_kst_iso(when)},
                        {"currency", "KRW"}});
    }
  }
};

void BM_OneCandidate(benchmark::State& state) {
  const CandidateInputs in;
  const std::optional<Json> index = in.index;
  const std::optional<Json> warnings = in.warnings;
  // The monitoring cycle hands over the trades it fetched, so they are moved,
  // not copied, and they are freed with the rest of the fetched data. Those
  // copies are made, and the tagged trades freed, untimed and a batch at a
  // time, which keeps the cost of pausing the clock out of the figure too.
  constexpr std::size_t kBatch = 8;
  std::vector<Json> fetched(kBatch);
  std::vector<std::vector<engine::TaggedTrade>> done(kBatch);
  std::size_t next = kBatch;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      for (std::size_t i = 0; i < kBatch; ++i) {
        fetched[i] = in.trades;
        done[i].clear();
      }
      next = 0;
      state.ResumeTiming();
    }
    auto tagged = engine::classify_trades_tick_rule(std::move(fetched[next]));
    const auto score =
        engine::score_candidate(in.price, in.candles, in.orderbook, tagged, index, in.now);
    const auto entry = engine::check_entry_signal(in.price, in.candles, score, warnings);
    benchmark::DoNotOptimize(entry);
    done[next++] = std::move(tagged);
  }
}
BENCHMARK(BM_OneCandidate)->Unit(benchmark::kMicrosecond);

// From a list the caller keeps, so every trade is copied.
void BM_TickRuleCopying(benchmark::State& state) {
  const CandidateInputs in;
  for (auto _ : state) benchmark::DoNotOptimize(engine::classify_trades_tick_rule(in.trades));
}
BENCHMARK(BM_TickRuleCopying)->Unit(benchmark::kMicrosecond);

void BM_Score(benchmark::State& state) {
  const CandidateInputs in;
  const std::optional<Json> index = in.index;
  const auto tagged = engine::classify_trades_tick_rule(in.trades);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        engine::score_candidate(in.price, in.candles, in.orderbook, tagged, index, in.now));
}
BENCHMARK(BM_Score)->Unit(benchmark::kMicrosecond);

void BM_EntrySignal(benchmark::State& state) {
  const CandidateInputs in;
  const std::optional<Json> index = in.index;
  const std::optional<Json> warnings = in.warnings;
  const auto tagged = engine::classify_trades_tick_rule(in.trades);
  const auto score =
      engine::score_candidate(in.price, in.candles, in.orderbook, tagged, index, in.now);
  for (auto _ : state)
    benchmark::DoNotOptimize(engine::check_entry_signal(in.price, in.candles, score, warnings));
}
BENCHMARK(BM_EntrySignal)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
