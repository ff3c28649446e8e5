#pragma once
// A clock that runs a number of times faster than the real one and can jump
// ahead, shared by the simulator, the monitor and the notifier of a run.
#include <atomic>
#include <chrono>

#include "base/clock.hpp"
#include "sim/server/sim_config.hpp"

namespace test_support {

// Safe to read from other threads (a monitor worker, the simulator's server).
class FastClock {
 public:
  // An hour of market time in ten seconds.
  static constexpr int kSpeed = 360;

  explicit FastClock(base::Instant start, int speed = kSpeed) : start_(start), speed_(speed) {}
  base::Instant now() const {
    const auto real = std::chrono::steady_clock::now() - real_start_;
    return start_ + std::chrono::microseconds(jump_us_.load()) +
           std::chrono::duration_cast<std::chrono::microseconds>(real * speed_);
  }
  void jump(std::chrono::microseconds by) { jump_us_ += by.count(); }
  // Reads this clock, which must outlive the copy.
  base::Clock clock() const {
    return [this] { return now(); };
  }

 private:
  base::Instant start_;
  int speed_;
  std::chrono::steady_clock::time_point real_start_ = std::chrono::steady_clock::now();
  std::atomic<long long> jump_us_{0};
};

// A simulated day on `clock` from `start_minute` minutes after 09:00: no rate
// limits, and a token that outlasts any run.
inline sim::SimConfig fast_day_config(const FastClock& clock, int start_minute = 30) {
  sim::SimConfig config;
  config.clock = clock.clock();
  config.speed = 1;  // market time follows the fast clock
  config.start_minute = start_minute;
  config.rate_limits.clear();
  config.token_lifetime = std::chrono::hours(24 * 30);
  return config;
}

}  // namespace test_support
