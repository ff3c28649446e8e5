#include "sim/model/market_clock.hpp"

#include <cmath>
#include <stdexcept>

namespace sim {

namespace {
void check_speed(double speed) {
  if (!(speed >= 0) || !std::isfinite(speed))
    throw std::invalid_argument("market speed must be a finite number of at least 0");
}
}  // namespace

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

base::Instant MarketClock::real_of(double minute) const {
  const auto now = real_();
  std::lock_guard lock(mutex_);
  const auto real_span = [](double minutes) {
    return std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::duration<double>(minutes * 60.0));
  };
  if (speed_ > 0) return anchor_real_ + real_span((minute - anchor_minute_) / speed_);
  return now - real_span(minute_at(now) - minute);
}

void MarketClock::set_speed(double speed) {
  check_speed(speed);
  const auto now = real_();
  std::lock_guard lock(mutex_);
  anchor_minute_ = minute_at(now);
  anchor_real_ = now;
  speed_ = speed;
}

void MarketClock::set_minute(double minute) {
  const auto now = real_();
  std::lock_guard lock(mutex_);
  anchor_minute_ = minute;
  anchor_real_ = now;
}

void MarketClock::advance(double minutes) {
  const auto now = real_();
  std::lock_guard lock(mutex_);
  anchor_minute_ = minute_at(now) + minutes;
  anchor_real_ = now;
}

}  // namespace sim
