#pragma once
// Minute bars of the synthetic market: scripted stocks run their episodes
// (episode.hpp) around their anchor price, every other stock drifts quietly,
// and the two indices wander gently. Every bar is a pure function of the seed,
// the stock and the market minute.
#include <cstdint>
#include <string_view>

#include "sim/model/episode.hpp"
#include "sim/model/stock_catalog.hpp"
#include "sim/model/trading_calendar.hpp"

namespace sim {

struct MinuteBar {
  MarketMinute minute = 0;
  double open = 0, high = 0, low = 0, close = 0;  // won (index points for an index)
  double volume = 0;                              // shares
  Phase phase = Phase::Base;
  int episode_minute = -1;  // minute of the running episode, -1 outside one
};

struct EpisodeRef {
  long long index = 0;     // episodes of this stock counted from market minute 0
  MarketMinute start = 0;  // its first rising minute
  EpisodeShape shape;
};

struct ModelSettings {
  int episode_period = 120;  // market minutes from one episode of a stock to its next
  double run_share = 0.5;    // share of episodes that run up rather than fall
};

class IntradayModel {
 public:
  IntradayModel(std::uint64_t seed, ModelSettings settings);

  const ModelSettings& settings() const { return settings_; }

  // The episode period of a scripted stock that `m` falls in.
  EpisodeRef episode_of(const StockProfile& stock, MarketMinute m) const;
  // The first minute at or after `from` at which a scripted stock holds its entry window.
  MarketMinute next_hold_start(const StockProfile& stock, MarketMinute from) const;

  ScriptPoint point(const StockProfile& stock, MarketMinute m) const;
  double close_of(const StockProfile& stock, MarketMinute m) const;
  MinuteBar bar(const StockProfile& stock, MarketMinute m) const;
  // Shares a minute of quiet trading.
  double quiet_volume(const StockProfile& stock) const;

  // "KOSPI" or "KOSDAQ"; anything else is a caller error.
  MinuteBar index_bar(std::string_view index, MarketMinute m) const;

 private:
  double index_level(std::string_view index, MarketMinute m) const;

  std::uint64_t seed_;
  ModelSettings settings_;
};

}  // namespace sim
