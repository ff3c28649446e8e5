/*
 * Turns a minute number and an episode's shape into a price level, a volume multiple and a phase.
 * episode_point tests the phases in time order and each test relies on the earlier ones having
 * returned, so the boundary constants must stay ascending. Levels hang on the rise's peak until
 * the hold ends, then on the held level, and at last ease back to 1. The functions keep no state,
 * so minutes can be asked for in any order.
 */
#include "sim/model/episode.hpp"

#include <array>
#include <cmath>

namespace sim {
namespace {

constexpr int kRiseMinutes = 7;
constexpr int kDropMinute = 7;
constexpr int kSlideLast = 13;
constexpr int kReboundLast = 16;
constexpr int kRunMinutes = 6;
constexpr int kFallMinutes = 4;
constexpr int kCoolMinutes = 20;

constexpr double kDropLevel = 0.985;   // of the peak
constexpr double kSlideStart = 0.984;  // of the peak, then 0.1 % lower a minute
// One level for each of minutes 14, 15 and 16; the size must equal kReboundLast - kSlideLast.
constexpr std::array<double, 3> kRebound = {0.9825, 0.986, 0.9885};
constexpr double kHoldStart = 0.989;    // of the peak, then 0.05 % higher a minute
constexpr double kOutcomeBase = 0.991;  // the held level the outcome starts from
constexpr double kRunGain = 0.022;      // above the held level: past +1.0 % and +1.8 %
constexpr double kReversal = 0.985;     // one minute back from the run's top
constexpr double kFallLoss = 0.016;     // under the held level: past the -0.8 % stop

constexpr double kRiseVolume = 12;
constexpr double kDropVolume = 10;
constexpr double kDecayStart = 9;
constexpr double kDecay = 0.93;

}  // namespace

std::string_view phase_name(Phase phase) {
  switch (phase) {
    case Phase::Base:
      return "base";
    case Phase::Rise:
      return "rise";
    case Phase::Drop:
      return "drop";
    case Phase::Slide:
      return "slide";
    case Phase::Rebound:
      return "rebound";
    case Phase::Hold:
      return "hold";
    case Phase::Run:
      return "run";
    case Phase::Reversal:
      return "reversal";
    case Phase::Fall:
      return "fall";
    case Phase::Cool:
      return "cool";
  }
  return "base";
}

std::optional<ScriptPoint> episode_point(int k, const EpisodeShape& shape) {
  if (k < 0) return std::nullopt;
  const double peak = 1 + shape.rise;
  // Counts from minute 8, the first of the slide: 9 there, 9 * 0.93^13 = 3.5 at minute 21. The
  // rise and the drop use their own constants instead.
  const double decayed = kDecayStart * std::pow(kDecay, k - (kDropMinute + 1));
  // k + 1 makes the first minute rise already: with a rise of 0.05, minute 0 stands at 1.0071 and
  // minute 6 at the peak of 1.05.
  if (k < kRiseMinutes)
    return ScriptPoint{1 + shape.rise * (k + 1) / kRiseMinutes, kRiseVolume, Phase::Rise};
  if (k == kDropMinute) return ScriptPoint{peak * kDropLevel, kDropVolume, Phase::Drop};
  if (k <= kSlideLast)
    return ScriptPoint{peak * (kSlideStart - 0.001 * (k - kDropMinute - 1)), decayed, Phase::Slide};
  if (k <= kReboundLast)
    return ScriptPoint{peak * kRebound[static_cast<std::size_t>(k - kSlideLast - 1)], decayed,
                       Phase::Rebound};
  // Climbs from 0.989 of the peak at minute 17 to 0.991 at minute 21. That is kOutcomeBase, so the
  // outcome starts without a jump.
  if (k <= kHoldLastMinute)
    return ScriptPoint{peak * (kHoldStart + 0.0005 * (k - kHoldFirstMinute)), decayed, Phase::Hold};

  const double held = peak * kOutcomeBase;
  // Minute within the outcome, 0 at minute 22. Each finished part is subtracted below, so that the
  // cool-down also counts from 0.
  int j = k - kHoldLastMinute - 1;
  double from = 0;
  if (shape.runs) {
    if (j < kRunMinutes)
      return ScriptPoint{held * (1 + kRunGain * (j + 1) / kRunMinutes), 8, Phase::Run};
    // 1.022 * 0.985 = 1.0067: the reversal gives back most of the run but ends just above the held
    // level.
    from = held * (1 + kRunGain) * kReversal;
    if (j == kRunMinutes) return ScriptPoint{from, 6, Phase::Reversal};
    j -= kRunMinutes + 1;
  } else {
    if (j < kFallMinutes)
      return ScriptPoint{held * (1 - kFallLoss * (j + 1) / kFallMinutes), 7, Phase::Fall};
    from = held * (1 - kFallLoss);
    j -= kFallMinutes;
  }
  // A straight line from the last level to the anchor, reached at j = 19, while volume falls from
  // 2.0 to 1.05.
  if (j < kCoolMinutes)
    return ScriptPoint{from + (1 - from) * (j + 1) / kCoolMinutes,
                       2.0 - static_cast<double>(j) / kCoolMinutes, Phase::Cool};
  // A run gets here after 22 + 6 + 1 + 20 = 49 minutes, a fall after 22 + 4 + 20 = 46.
  return std::nullopt;
}

// These are targets, not results: MarketData::tape steers the sides of a scripted stock's trades
// towards them. Above 0.5 the buyers lead.
double buy_share_target(Phase phase) {
  switch (phase) {
    case Phase::Rise:
    case Phase::Run:
      return 0.8;
    case Phase::Rebound:
    case Phase::Hold:
      return 0.76;
    case Phase::Drop:
    case Phase::Reversal:
      return 0.22;
    case Phase::Slide:
      return 0.4;
    case Phase::Fall:
      return 0.25;
    case Phase::Cool:
      return 0.42;
    case Phase::Base:
      return 0.5;
  }
  return 0.5;
}

}  // namespace sim
