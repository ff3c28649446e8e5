/*
 * Reads time from a replaceable clock, or from system_now when none is set.
 */
#include "base/clock.hpp"

namespace base {

Instant ClockOverride::now() const {
  Clock clock;
  {
    std::lock_guard lock(mutex_);
    clock = clock_;
  }
  // Called on a copy, outside the lock, so the clock itself may call set.
  return clock ? clock() : system_now();
}

double ClockOverride::now_epoch_seconds() const {
  return std::chrono::duration<double>(now().time_since_epoch()).count();
}

Clock ClockOverride::set(Clock clock) {
  std::lock_guard lock(mutex_);
  std::swap(clock_, clock);
  return clock;
}

Instant now_or(std::optional<Instant> reference) {
  return reference ? *reference : system_now();
}

}  // namespace base
