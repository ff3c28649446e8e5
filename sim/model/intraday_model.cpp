/*
 * Computes minute bars from hashed keys instead of stored state, so a minute gives the same bar
 * whenever and in whatever order it is asked for. point yields a price level and a volume
 * multiple, from the episode script or from slow waves, and close_of and bar scale them to won and
 * shares. Each bar opens at the close of the minute before, which is computed afresh, so
 * neighbouring bars join. The indices follow waves of their own in the same way.
 */
#include "sim/model/intraday_model.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "sim/model/seeded_random.hpp"
#include "sim/model/tick_size.hpp"

namespace sim {
namespace {

constexpr double kTwoPi = 6.283185307179586;
// Average volume multiple over a scripted stock's episode period, so that a
// day's volume comes out near the stock's typical daily volume.
constexpr double kScriptedVolumeFactor = 2.8;

// C++ division truncates towards zero; this rounds down, so minutes before a stock's offset fall
// into episode -1: floor_div(-5, 120) is -1, not 0.
long long floor_div(long long a, long long b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

}  // namespace

IntradayModel::IntradayModel(std::uint64_t seed, ModelSettings settings)
    : seed_(seed), settings_(settings) {
  // Leaves at least ten quiet minutes after the longest episode, so one episode is over before the
  // next begins.
  if (settings_.episode_period < kEpisodeMinutes + 10)
    throw std::invalid_argument("the episode period is shorter than an episode");
  // The negated form refuses NaN as well, which fails both comparisons.
  if (!(settings_.run_share >= 0 && settings_.run_share <= 1))
    throw std::invalid_argument("the run share must lie between 0 and 1");
}

// With a period of 120 and an offset of 30, minute 200 gives index floor(170 / 120) = 1 and start
// 150, so it is minute 50 of that period.
EpisodeRef IntradayModel::episode_of(const StockProfile& stock, MarketMinute m) const {
  const long long period = settings_.episode_period;
  EpisodeRef ref;
  ref.index = floor_div(m - stock.episode_offset, period);
  ref.start = ref.index * period + stock.episode_offset;
  const auto key = key_of(seed_, static_cast<std::uint64_t>(Purpose::Episode), stock.key,
                          static_cast<std::uint64_t>(ref.index));
  // The key holds the episode's index but not the minute, so all minutes of an episode see one
  // shape. The sub-keys 1 and 2 keep its size and its direction independent.
  ref.shape.rise = range_of(key_of(key, 1), 0.048, 0.052);
  ref.shape.runs = unit_of(key_of(key, 2)) < settings_.run_share;
  return ref;
}

MarketMinute IntradayModel::next_hold_start(const StockProfile& stock, MarketMinute from) const {
  if (!stock.scripted) throw std::invalid_argument("only scripted stocks run episodes");
  const EpisodeRef ep = episode_of(stock, from);
  const MarketMinute here = ep.start + kHoldFirstMinute;
  // One step is enough because `from` lies inside this period. With a start of 150 and a period of
  // 120, `from` 160 gives 167 and `from` 200 gives 287.
  return here >= from ? here : here + settings_.episode_period;
}

ScriptPoint IntradayModel::point(const StockProfile& stock, MarketMinute m) const {
  const auto key = key_of(seed_, static_cast<std::uint64_t>(Purpose::Minute), stock.key,
                          static_cast<std::uint64_t>(m));
  const double noise = 2 * unit_of(key) - 1;  // in [-1, 1)
  if (stock.scripted) {
    const EpisodeRef ep = episode_of(stock, m);
    // m - ep.start lies between 0 and the period less one. Minutes after the script's end come
    // back empty and fall through to quiet trading.
    if (auto p = episode_point(static_cast<int>(m - ep.start), ep.shape)) {
      // Noise touches only the volume here; the scripted price stays exact, because the entry rule
      // depends on differences of a few tenths of a percent.
      p->volume *= 1 + 0.04 * noise;
      return *p;
    }
    // Drawn from the stock's key alone: a phase that changed by the minute would break the wave
    // into jumps.
    const double phase = unit_of(key_of(stock.key, 11)) * kTwoPi;
    return ScriptPoint{1 + 0.0015 * std::sin(static_cast<double>(m) / 7.0 + phase) + 0.0005 * noise,
                       1 + 0.2 * unit_of(key_of(key, 3)) - 0.1, Phase::Base};
  }
  // Quiet stocks: two slow waves and a little noise around the anchor.
  const double a1 = range_of(key_of(stock.key, 21), 0.004, 0.015);
  // The heights, lengths and phase of the waves depend only on the stock, so they hold over all
  // minutes; the noise changes by the minute. Together they move the price at most 1.98 % from the
  // anchor.
  const double t1 = range_of(key_of(stock.key, 22), 60, 240);
  const double p1 = unit_of(key_of(stock.key, 23)) * kTwoPi;
  const double a2 = range_of(key_of(stock.key, 24), 0.001, 0.004);
  const double t2 = range_of(key_of(stock.key, 25), 9, 30);
  const double x = static_cast<double>(m);
  return ScriptPoint{
      1 + a1 * std::sin(kTwoPi * x / t1 + p1) + a2 * std::sin(kTwoPi * x / t2) + 0.0008 * noise,
      0.7 + 0.6 * unit_of(key_of(key, 3)), Phase::Base};
}

double IntradayModel::close_of(const StockProfile& stock, MarketMinute m) const {
  return round_to_tick(stock.anchor_price * point(stock, m).level);
}

double IntradayModel::quiet_volume(const StockProfile& stock) const {
  return stock.daily_volume / kSessionMinutes / (stock.scripted ? kScriptedVolumeFactor : 1.0);
}

MinuteBar IntradayModel::bar(const StockProfile& stock, MarketMinute m) const {
  const ScriptPoint p = point(stock, m);
  MinuteBar b;
  b.minute = m;
  b.open = close_of(stock, m - 1);
  b.close = round_to_tick(stock.anchor_price * p.level);
  // The extra 7 keeps these draws apart from the noise that point takes for the same minute.
  const auto key = key_of(seed_, static_cast<std::uint64_t>(Purpose::Minute), stock.key,
                          static_cast<std::uint64_t>(m), 7);
  const double step = tick_size(b.close);
  // About three bars in ten reach one tick past the higher of open and close; the low has a draw
  // of its own.
  b.high = std::max(b.open, b.close) + (unit_of(key_of(key, 1)) < 0.3 ? step : 0);
  b.low = std::min(b.open, b.close) - (unit_of(key_of(key, 2)) < 0.3 ? step : 0);
  b.volume = std::max(1.0, std::round(quiet_volume(stock) * p.volume));
  // Has to follow the floor of one share above, which would otherwise give an untraded stock a
  // volume of 1.
  if (stock.daily_volume <= 0) b.volume = 0;
  b.phase = p.phase;
  // The base phase keeps the default of -1, also between two episodes.
  if (stock.scripted && p.phase != Phase::Base)
    b.episode_minute = static_cast<int>(m - episode_of(stock, m).start);
  return b;
}

double IntradayModel::index_level(std::string_view index, MarketMinute m) const {
  const bool kospi = index == "KOSPI";
  if (!kospi && index != "KOSDAQ") throw std::invalid_argument("unknown index");
  const double base = kospi ? 2'650.0 : 870.0;
  // Without the minute this key gives the long wave its fixed phase; with the minute mixed in
  // below it gives the noise.
  const auto key = key_of(seed_, static_cast<std::uint64_t>(Purpose::Index), kospi ? 1 : 2);
  const double x = static_cast<double>(m);
  const double noise = 2 * unit_of(key_of(key, static_cast<std::uint64_t>(m))) - 1;
  const double level = base * (1 + 0.004 * std::sin(kTwoPi * x / 173 + unit_of(key) * kTwoPi) +
                               0.002 * std::sin(kTwoPi * x / 41) + 0.0003 * noise);
  return std::round(level * 100) / 100;
}

MinuteBar IntradayModel::index_bar(std::string_view index, MarketMinute m) const {
  MinuteBar b;
  b.minute = m;
  b.open = index_level(index, m - 1);
  b.close = index_level(index, m);
  const auto key =
      key_of(seed_, static_cast<std::uint64_t>(Purpose::Index), 9, static_cast<std::uint64_t>(m));
  b.high = std::round((std::max(b.open, b.close) + unit_of(key) * 0.6) * 100) / 100;
  b.low = std::round((std::min(b.open, b.close) - unit_of(key_of(key, 1)) * 0.6) * 100) / 100;
  // An unknown name has already thrown in index_level, so whatever is not KOSPI here is KOSDAQ.
  b.volume = std::round((index == "KOSPI" ? 1.4e6 : 2.1e6) * (0.7 + 0.6 * unit_of(key_of(key, 2))));
  return b;
}

}  // namespace sim
