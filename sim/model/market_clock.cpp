/*
 * Converts between real instants and market minutes through one straight line: an anchor instant,
 * an anchor minute and a speed. The three setters go through re_anchor, which files the stretch
 * that just ended and starts a new line; real_of searches those stretches to date minutes of the
 * past. The mutex guards the line and the stretches together, so a reader cannot see half a
 * change.
 */
#include "sim/model/market_clock.hpp"

#include <cmath>
#include <stdexcept>

namespace sim {

namespace {
void check_speed(double speed) {
  // The negation refuses NaN too; infinity needs the second test.
  if (!(speed >= 0) || !std::isfinite(speed))
    throw std::invalid_argument("market speed must be a finite number of at least 0");
}
}  // namespace

// Members are initialised in the order of their declaration, so real_ must stay declared before
// anchor_real_, which calls it. An empty clock falls back to the system's.
MarketClock::MarketClock(base::Clock real, double speed, double start)
    : real_(real ? std::move(real) : base::Clock(base::system_now)),
      speed_(speed),
      anchor_real_(real_()),
      anchor_minute_(start) {
  check_speed(speed);
}

double MarketClock::minute_at(base::Instant real) const {
  const std::chrono::duration<double> elapsed = real - anchor_real_;
  return anchor_minute_ + elapsed.count() * speed_ / 60.0;
}

base::Instant MarketClock::real_now() const {
  return real_();
}

double MarketClock::minute_now() const {
  const auto now = real_();
  std::lock_guard lock(mutex_);
  return minute_at(now);
}

MarketMinute MarketClock::last_complete_minute() const {
  // At minute 10.4, minute 10 is still forming, so the newest finished one is 9.
  return static_cast<MarketMinute>(std::floor(minute_now())) - 1;
}

base::WallTime MarketClock::market_wall() const {
  const double m = minute_now();
  const auto whole = static_cast<MarketMinute>(std::floor(m));
  const auto micros = std::chrono::microseconds(static_cast<long long>((m - whole) * 60e6));
  return wall_of_minute(whole) + micros;
}

double MarketClock::speed() const {
  std::lock_guard lock(mutex_);
  return speed_;
}

namespace {

// Minutes older than the kept stretches are extrapolated by real_of.
constexpr std::size_t kStretchesKept = 16;

std::chrono::microseconds real_span(double market_minutes, double speed) {
  return std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::duration<double>(market_minutes * 60.0 / speed));
}

}  // namespace

base::Instant MarketClock::real_of(double minute) const {
  const auto now = real_();
  std::lock_guard lock(mutex_);
  if (speed_ > 0 && minute >= anchor_minute_)
    return anchor_real_ + real_span(minute - anchor_minute_, speed_);
  // Newest first: after the market was set back, a minute passed twice gets the instant of its
  // latest pass.
  for (auto it = past_.rbegin(); it != past_.rend(); ++it)
    if (minute >= it->from && minute <= it->to)
      return it->real + real_span(minute - it->from, it->speed);
  if (speed_ > 0) return anchor_real_ + real_span(minute - anchor_minute_, speed_);
  // Frozen: dividing by a speed of 0 is impossible, so a minute 5 before the present is dated five
  // real minutes ago.
  return now - real_span(minute_at(now) - minute, 1.0);
}

void MarketClock::re_anchor(base::Instant real, double minute) {
  const double reached = minute_at(real);
  // Only stretches in which the market moved are filed, so real_span never divides by a stored
  // speed of 0.
  if (speed_ > 0 && reached > anchor_minute_) {
    past_.push_back({anchor_real_, anchor_minute_, reached, speed_});
    if (past_.size() > kStretchesKept) past_.erase(past_.begin());
  }
  anchor_real_ = real;
  anchor_minute_ = minute;
}

void MarketClock::set_speed(double speed) {
  check_speed(speed);
  const auto now = real_();
  std::lock_guard lock(mutex_);
  // Must come before the new speed is stored, because the present minute and the filed stretch
  // both need the old one.
  re_anchor(now, minute_at(now));
  speed_ = speed;
}

void MarketClock::set_minute(double minute) {
  const auto now = real_();
  std::lock_guard lock(mutex_);
  re_anchor(now, minute);
}

void MarketClock::advance(double minutes) {
  const auto now = real_();
  std::lock_guard lock(mutex_);
  re_anchor(now, minute_at(now) + minutes);
}

}  // namespace sim
