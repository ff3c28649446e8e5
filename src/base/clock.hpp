#pragma once
// Replaceable clocks. A module that judges expiries by the clock (the
// market-data token, the KakaoTalk tokens and daily send count) holds one
// ClockOverride, which tests set to a clock of their own; each module keeps
// its own, so a test moves one module's clock without moving the others.
#include <mutex>
#include <optional>

#include "base/time.hpp"

namespace base {

class ClockOverride {
 public:
  // Now by the clock in force: the system clock unless one was set.
  Instant now() const;
  // The same now in seconds since the Unix epoch, as the configuration files
  // store expiries.
  double now_epoch_seconds() const;
  // Replaces the clock; an empty clock restores the system clock. Gives the
  // clock in force before.
  Clock set(Clock clock);

 private:
  mutable std::mutex mutex_;
  Clock clock_;  // empty: the system clock
};

// `reference` when given, otherwise the system clock's now: how a function
// with an optional reference time reads the present.
Instant now_or(std::optional<Instant> reference);

}  // namespace base
