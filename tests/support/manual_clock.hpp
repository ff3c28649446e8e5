#pragma once
// A clock that moves only when a test tells it to.
#include <atomic>
#include <chrono>

#include "base/clock.hpp"

namespace test_support {

// Safe to read from other threads (a monitor worker, the simulator's server).
class ManualClock {
 public:
  explicit ManualClock(base::Instant start) : micros_(start.time_since_epoch().count()) {}
  base::Instant now() const { return base::Instant(std::chrono::microseconds(micros_.load())); }
  void set(base::Instant t) { micros_.store(t.time_since_epoch().count()); }
  // Any duration, fractional seconds included; truncated to microseconds.
  template <class Rep, class Period>
  void advance(std::chrono::duration<Rep, Period> by) {
    micros_.fetch_add(std::chrono::duration_cast<std::chrono::microseconds>(by).count());
  }
  // Reads this clock, which must outlive the copy.
  base::Clock clock() const {
    return [this] { return now(); };
  }

 private:
  std::atomic<long long> micros_;
};

// A ManualClock installed in `target` for its lifetime; the clock in force
// before comes back afterwards.
class ScopedManualClock : public ManualClock {
 public:
  ScopedManualClock(base::ClockOverride& target, base::Instant start)
      : ManualClock(start), target_(target), previous_(target.set(clock())) {}
  ~ScopedManualClock() { target_.set(std::move(previous_)); }
  ScopedManualClock(const ScopedManualClock&) = delete;
  ScopedManualClock& operator=(const ScopedManualClock&) = delete;

 private:
  base::ClockOverride& target_;
  base::Clock previous_;
};

}  // namespace test_support
