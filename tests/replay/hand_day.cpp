/*
 * Builds a day record in memory, frame by frame, in the form the replay takes. The constructor
 * puts down the start frame with the settings, each cycle adds the answers of one scan, and
 * streamed trades and losses go in between. Everything passes through add, which appends in call
 * order and sorts nothing, so calls must come in the order of their times. The same frames can be
 * handed over directly or written to a file in encoded blocks.
 */
#include "hand_day.hpp"

#include <fstream>

#include <fmt/format.h>

#include "app/incremental_candles.hpp"
#include "base/settings.hpp"

namespace replay_test {
namespace {

using namespace std::chrono_literals;

// Numbers go out as text, in the shortest form that reads back as the same double.
std::string text_number(double value) {
  return fmt::format("{}", value);
}

// The minute is placed straight into the hour from 10:00, so it must stay below 60.
base::Json candle(int minute, double open, double high, double low, double close, double volume) {
  return {{"timestamp", fmt::format("2026-03-25T10:{:02d}:00", minute)},
          {"openPrice", text_number(open)},
          {"highPrice", text_number(high)},
          {"lowPrice", text_number(low)},
          {"closePrice", text_number(close)},
          {"volume", text_number(volume)},
          {"currency", "KRW"}};
}

// A rise from 10,000 to a peak of 11,000, a pullback on heavy volume and a
// rebound to 10,900 on half that: at 10,900 won the entry rule holds.
base::Json entry_candles() {
  std::vector<base::Json> oldest_first;
  // The closes climb evenly from 10000 at i = 0 to 10000 + 29 * 950 / 29 = 10950 at i = 29, where
  // the high is set to 11000 to make the peak.
  for (int i = 0; i < 30; ++i) {
    const double close = 10000 + i * 950.0 / 29;
    oldest_first.push_back(
        candle(i, close - 20, i == 29 ? 11000 : close + 10, close - 30, close, 1000));
  }
  for (int i = 30; i < 35; ++i) oldest_first.push_back(candle(i, 10890, 10900, 10850, 10880, 4000));
  for (int i = 35; i < 40; ++i) oldest_first.push_back(candle(i, 10880, 10910, 10870, 10900, 2000));
  // The answer lists the newest candle first, so the 10:39 one leads, the last full minute before
  // the first cycle at 10:40.
  return base::Json(std::vector<base::Json>(oldest_first.rbegin(), oldest_first.rend()));
}

}  // namespace

base::Instant open_instant() {
  return base::parse_iso8601("2026-03-25T10:40:00+09:00")->instant();
}

// One second before the first cycle, so the settings are in place when it begins.
HandDay::HandDay(const base::Json& settings) {
  add("start", kOpen - 1s,
      {{"run", 1}, {"settings", settings}, {"positions", base::Json::array()}});
}

void HandDay::cycle(std::chrono::seconds at, double price, const std::string& code) {
  const base::Instant t = kOpen + at;
  add("cycle", t);
  // The listed price stays at 10000 in every cycle; the price passed in reaches only the prices
  // and trades answers.
  base::Json universe = base::Json::array();
  universe.push_back({{"code", code},
                      {"name", kName},
                      {"price", 10000},
                      {"change_pct", 9.0},
                      {"amount", 2e10},
                      {"volume", 2e6},
                      {"market", "KOSDAQ"}});
  add("ask", t,
      {{"universe", universe},
       {"gate",
        {{"allow_entry", true},
         {"reason", "정상"},
         {"consecutive_losses", 0},
         {"daily_pnl_pct", 0.0}}}});
  answer(t, "/api/v1/prices", {{"symbols", code}},
         base::Json::array({{{"symbol", code}, {"lastPrice", text_number(price)}}}));
  const base::Json candles = entry_candles();
  answer(t, "/api/v1/candles", {{"symbol", code}, {"interval", "1m"}, {"count", "200"}},
         {{"candles", candles}});
  // The candles are also put down under the shorter count, worked out by the program's own
  // function so that the query follows its rule.
  const int short_count = app::candles_to_ask(&candles, t, 200);
  answer(t, "/api/v1/candles",
         {{"symbol", code}, {"interval", "1m"}, {"count", std::to_string(short_count)}},
         {{"candles", candles}});
  answer(t, "/api/v1/orderbook", {{"symbol", code}},
         {{"asks", base::Json::array({{{"price", "10910"}, {"volume", "500"}}})},
          {"bids", base::Json::array({{{"price", "10900"}, {"volume", "500"}}})}});
  base::Json trades = base::Json::array();
  // Three trades at the cycle's price, 2, 3 and 4 seconds before it, newest first.
  for (int i = 0; i < 3; ++i)
    trades.push_back({{"price", text_number(price)},
                      {"volume", "10"},
                      {"timestamp", base::format_kst_iso(t - std::chrono::seconds(2 + i))}});
  answer(t, "/api/v1/trades", {{"symbol", code}, {"count", "50"}}, trades);
  answer(t, fmt::format("/api/v1/stocks/{}/warnings", code), {}, base::Json::array());
  add("scored", t, {{"code", code}});
  add("evaluated", t);
}

void HandDay::streamed_trade(std::chrono::seconds at, double price, const std::string& code) {
  const base::Instant t = kOpen + at;
  // The stream is started once, just before its first trade, however many follow.
  if (!streamed_) add("stream_start", t, {{"stale_ms", 10'000}, {"quiet_ms", 30'000}, {"s", 0}});
  streamed_ = true;
  const base::Json trade = {{"type", "message"},
                            {"topic", fmt::format("trade:kr:{}", code)},
                            {"data",
                             {{"price", text_number(price)},
                              {"volume", "10"},
                              {"timestamp", base::format_kst_iso(t)},
                              {"currency", "KRW"}}}};
  add("stream", t, {{"body", base::dump_json(trade, -1)}, {"s", app::frame_time(t)}});
}

// The gap is kept twice: as a frame, which a written file carries, and in the list of gaps, which
// day() hands over without any file being read.
void HandDay::lost(std::chrono::milliseconds at, std::uint64_t frames) {
  add("lost", kOpen + at, {{"n", frames}});
  day_.gaps.push_back({kOpen + at, frames});
}

void HandDay::write(const std::filesystem::path& path, std::size_t per_block) const {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  const auto& frames = day_.frames;
  // per_block must be at least 1, or the loop wouldn't advance. The last block takes what is left:
  // 7 frames in blocks of 3 give 3, 3 and 1.
  for (std::size_t i = 0; i < frames.size(); i += per_block) {
    std::string text;
    for (std::size_t j = i; j < std::min(frames.size(), i + per_block); ++j) {
      // Line ends separate the frames within a block, which works because the compact dump escapes
      // any line end inside a string.
      if (j > i) text += '\n';
      text += base::dump_json(frames[j], -1);
    }
    const std::string block = app::encode_block(text);
    file.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

void HandDay::add(const char* kind, base::Instant t, base::Json members) {
  base::Json frame = {{"k", kind}, {"t", app::frame_time(t)}};
  // Members are laid over the kind and time, so one named "k" or "t" would replace them.
  for (auto& member : members.items()) frame[member.key()] = member.value();
  day_.frames.push_back(std::move(frame));
}

void HandDay::answer(base::Instant t, const std::string& path, const base::Params& query,
                     const base::Json& result) {
  // An array of pairs keeps the order of the query and any repeated key, which an object would
  // not.
  base::Json pairs = base::Json::array();
  for (const auto& [key, value] : query) pairs.push_back(base::Json::array({key, value}));
  add("answer", t,
      {{"d", 0},
       {"c", "scan"},
       {"path", path},
       {"query", pairs},
       {"status", 200},
       {"body", base::dump_json({{"result", result}}, -1)}});
}

// Only top-level settings are replaced: a nested value in the changes takes the place of the whole
// default, without merging.
base::Json settings_with(const base::Json& changes) {
  base::Json settings = base::DEFAULT_APP_SETTINGS();
  for (const auto& change : changes.items()) settings[change.key()] = change.value();
  return settings;
}

}  // namespace replay_test
