/*
 * Turns user settings into bounded watch intervals and keeps the ledger that stops repeated alerts
 * and warnings. Settings that are not finite numbers fall back to defaults, and values are clamped
 * before they become milliseconds. The ledger's maps grow as passes report results and are trimmed
 * by keep_only.
 */
#include "app/position_watch.hpp"

#include <algorithm>
#include <cmath>

#include "base/numbers.hpp"

namespace app {
namespace {

// The setting as seconds, or the default of its key when it is not a number.
double seconds_or_default(const base::AppSettings& settings, std::string_view key,
                          const base::Json& fallback) {
  // An infinite or NaN value does not throw, so it drops out of the block and reaches the same
  // default as a non-number.
  try {
    const double value = base::to_number(settings.get(key), key);
    if (std::isfinite(value)) return value;
  } catch (const base::NumberError&) {
  }
  return base::to_number(fallback, key);
}

std::chrono::milliseconds to_millis(double seconds) {
  return std::chrono::milliseconds(std::llround(seconds * 1000));
}

// A day: far past any sensible value, and inside the clock arithmetic.
constexpr double kLongestSeconds = 24 * 60 * 60;

}  // namespace

double poll_seconds_in_force(const base::AppSettings& settings) {
  return seconds_or_default(settings, "poll_seconds", base::DEFAULT_APP_SETTINGS()["poll_seconds"]);
}

std::chrono::milliseconds watch_period(const base::AppSettings& settings) {
  const double shortest = static_cast<double>(kShortestWatchPeriod.count());
  const double poll = poll_seconds_in_force(settings);
  const double value =
      seconds_or_default(settings, kWatchPeriodSetting,
                         base::EXTRA_SETTING_DEFAULTS()[std::string(kWatchPeriodSetting)]);
  // Raised to the shortest period first, because std::clamp needs its lower bound not to exceed
  // the upper. A setting of 5 with a poll of 3 gives 3000 ms; with a poll of 0.5 it gives 1000 ms.
  const double longest = std::clamp(poll, shortest, kLongestSeconds);
  return to_millis(std::clamp(value, shortest, longest));
}

std::chrono::milliseconds exit_repeat_interval(const base::AppSettings& settings) {
  const double poll = poll_seconds_in_force(settings);
  return to_millis(std::clamp(poll, 0.0, kLongestSeconds));
}

// The floor matters only for a poll below 1 second; from there up the watch period never exceeds
// the poll.
std::chrono::milliseconds streamed_exit_repeat_interval(const base::AppSettings& settings) {
  return std::max(exit_repeat_interval(settings), watch_period(settings));
}

bool WatchLedger::exit_alert_due(const std::string& id, const std::string& reason,
                                 base::Instant now, std::chrono::milliseconds repeat) {
  auto& by_reason = last_alert_[id];
  const auto last = by_reason.find(reason);
  // A refused alert leaves the noted time alone. With a 30-second repeat, an alert at 0 blocks one
  // at 29 and allows one at 30.
  if (last != by_reason.end() && now - last->second < repeat) return false;
  by_reason[reason] = now;
  return true;
}

bool WatchLedger::price_unread(const std::string& id) {
  // Equality, not at least: the third unread pass returns true, the fourth and later ones false.
  return ++unread_passes_[id] == kUnreadPassesBeforeWarning;
}

// Any successful read resets the count, so two unread passes followed by a read are never
// mentioned.
bool WatchLedger::price_read(const std::string& id) {
  const auto it = unread_passes_.find(id);
  if (it == unread_passes_.end()) return false;
  const bool told = it->second >= kUnreadPassesBeforeWarning;
  unread_passes_.erase(it);
  return told;
}

// Only the latest error is remembered, so errors alternating between two texts are told each time.
bool WatchLedger::check_failed(const std::string& key, const std::string& error) {
  const auto it = told_failure_.find(key);
  if (it != told_failure_.end() && it->second == error) return false;
  told_failure_[key] = error;
  return true;
}

void WatchLedger::check_passed(const std::string& key) {
  told_failure_.erase(key);
}

// The keys must include record labels as well as position ids. Leaving out a live position drops
// its alert times, and its next alert is due at once.
void WatchLedger::keep_only(const std::set<std::string>& keys) {
  const auto gone = [&](const auto& entry) { return !keys.contains(entry.first); };
  std::erase_if(last_alert_, gone);
  std::erase_if(unread_passes_, gone);
  std::erase_if(told_failure_, gone);
}

// The count starts at its cap, so a fresh ledger wants one place. A pass that asked again and the
// next 29 clean ones return 2; the thirtieth clean pass returns 1.
int WatchLedger::places_after_pass(int tries) {
  if (tries > 1)
    passes_since_retry_ = 0;
  else if (passes_since_retry_ < kPassesKeepingARetryPlace)
    ++passes_since_retry_;
  return places_wanted();
}

int WatchLedger::places_wanted() const {
  return passes_since_retry_ < kPassesKeepingARetryPlace ? 2 : 1;
}

}  // namespace app
