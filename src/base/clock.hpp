#pragma once
// The process's clock: what token expiries and the daily send count are judged
// by, and the present for functions given no reference time. It is the system
// clock unless a test replaces it.
#include <optional>

#include "base/time.hpp"

namespace base {

// Now by the clock in force.
Instant clock_now();

// Seconds since the Unix epoch by the clock in force, as the configuration
// files store expiries.
double clock_now_epoch_seconds();

// Replaces the clock for the whole process; an empty clock restores the system
// clock. Gives the clock in force before.
Clock set_clock(Clock clock);

// `reference` when given, otherwise now by the clock in force.
Instant now_or(std::optional<Instant> reference);

}  // namespace base
