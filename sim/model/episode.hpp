#pragma once
// The scripted episode of a scripted stock, minute by minute: a strong rise on
// volume, a sharp first drop, a slide on shrinking volume, a rebound to the
// previous five-minute high and a hold there (the entry window), then either a
// run through both take-profit levels ending in a reversal that trips the
// trailing stop, or a fall through the stop; then a cool-down back to the
// stock's anchor price.
//
// Why the shape holds the entry rule during the whole hold (minutes 17 to 21):
// the program groups the 200 newest one-minute bars into five-minute bars
// counted from the oldest, so with 200 bars the newest group is always the five
// newest minutes. During the hold the group before it lies wholly after the
// sharp drop, so its high is at most the slide's first level and the held
// price is within 0.3 % of it or above; the price stays 0.9 % to 1.1 % under
// the rise's peak; and volume decays by 7 % a minute from the drop on, so a
// group holds 0.93^5 = 0.70 of the volume of the group before it.
#include <optional>
#include <string_view>

namespace sim {

enum class Phase { Base, Rise, Drop, Slide, Rebound, Hold, Run, Reversal, Fall, Cool };

std::string_view phase_name(Phase phase);

struct EpisodeShape {
  double rise = 0.05;  // the rise's size, a fraction of the anchor price
  bool runs = true;    // run through the take-profit levels, or fall through the stop
};

// One minute of the script: the close as a multiple of the anchor price, and
// the volume as a multiple of the stock's quiet volume per minute.
struct ScriptPoint {
  double level = 1;
  double volume = 1;
  Phase phase = Phase::Base;
};

// Minute `k` of an episode (0 = the first rising minute); absent once it is over.
std::optional<ScriptPoint> episode_point(int k, const EpisodeShape& shape);

inline constexpr int kHoldFirstMinute = 17;
inline constexpr int kHoldLastMinute = 21;
// Minutes an episode lasts, whichever way it ends.
inline constexpr int kEpisodeMinutes = 49;

// The buy share of the value traded that the trades of a minute in this phase show.
double buy_share_target(Phase phase);

}  // namespace sim
