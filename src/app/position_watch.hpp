#pragma once
// The position watch's rules that are not the exit rules themselves: its
// period, how often a rule that keeps holding is alerted again, and when a
// position whose price cannot be read is told about. The monitor's watch
// thread runs the passes; this is its bookkeeping, kept apart so that each
// rule can be read (and tested) on its own.
#include <chrono>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "base/settings.hpp"
#include "base/time.hpp"

namespace app {

inline constexpr std::string_view kWatchPeriodSetting = "position_watch_seconds";
inline constexpr std::chrono::seconds kShortestWatchPeriod{1};
// A held code whose price stays unread this many passes in a row is told about.
inline constexpr int kUnreadPassesBeforeWarning = 3;
// A watch request gives up this soon, so that a hanging answer is asked again
// within the same pass instead of costing the server's ten-second time-out.
inline constexpr std::chrono::milliseconds kWatchRequestTimeout{800};
// Requests of one pass for the same codes, while the pass's period lasts.
inline constexpr int kWatchAttempts = 3;
// After a pass that had to ask again, this many passes keep a second place of
// the rate budget for asking again at once (about a minute at the default
// period); a watch whose requests all get through keeps one.
inline constexpr int kPassesKeepingARetryPlace = 30;
// The most symbols the prices operation takes in one request.
inline constexpr std::size_t kMaxPriceSymbols = 200;

// poll_seconds as the monitor's clocks read it: its default when the value is
// not a finite number.
double poll_seconds_in_force(const base::AppSettings& settings);

// The period between the starts of two watch passes: the setting (default 2
// seconds, a value that is not a number gives it too), within 1 second and
// poll_seconds (poll_seconds below 1 or not a number does not shorten it).
std::chrono::milliseconds watch_period(const base::AppSettings& settings);

// How often an exit rule that keeps holding is alerted again: poll_seconds
// (its default when the value is not a number; never negative).
std::chrono::milliseconds exit_repeat_interval(const base::AppSettings& settings);

// The same for the rules checked on each streamed trade between passes: at
// least the watch period. A pass comes once a period, so with poll_seconds 0
// a rule that keeps holding is alerted once a pass; a busy stock trades many
// times a second, and without the floor each trade would raise the same
// alert again. The first alert of a rule is never held back.
std::chrono::milliseconds streamed_exit_repeat_interval(const base::AppSettings& settings);

// One run of the watch: what was alerted and what was told, by position id.
// The watch thread alone uses it.
class WatchLedger {
 public:
  // True when an exit alert for this position and reason is due at `now`: the
  // first for the reason, or `repeat` after the last one. A due alert is noted.
  bool exit_alert_due(const std::string& id, const std::string& reason, base::Instant now,
                      std::chrono::milliseconds repeat);

  // A pass that could not read the position's price: true once, on the pass
  // that makes kUnreadPassesBeforeWarning in a row.
  bool price_unread(const std::string& id);
  // A pass that read it: true when the position had been told unwatched.
  bool price_read(const std::string& id);

  // A position (or a stored record, by its label) that could not be checked:
  // true when this failure is not the one already told for it.
  bool check_failed(const std::string& key, const std::string& error);
  void check_passed(const std::string& key);

  // Forgets every position and record not in `keys` (closed, removed, fixed).
  void keep_only(const std::set<std::string>& keys);

  // A pass sent `tries` requests for one set of codes (more than one: a
  // request failed and was asked again). Returns the places of the rate
  // budget the next pass should find free: 2 within
  // kPassesKeepingARetryPlace passes of one that asked again, else 1.
  int places_after_pass(int tries);
  int places_wanted() const;

 private:
  std::map<std::string, std::map<std::string, base::Instant>> last_alert_;
  std::map<std::string, int> unread_passes_;
  std::map<std::string, std::string> told_failure_;
  int passes_since_retry_ = kPassesKeepingARetryPlace;
};

}  // namespace app
