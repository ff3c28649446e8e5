#pragma once
// The notifier's notion of now, as stored in the configuration file: seconds
// since the Unix epoch. Tests replace the clock to check expiries exactly.
#include "base/time.hpp"

namespace notify::detail {

double _now_epoch_seconds();
// The same now as an instant (the daily send count's KST date).
base::Instant _now();

// Replaces the clock for the whole process; an empty clock restores the system
// clock. Gives the clock in force before.
base::Clock set_clock(base::Clock clock);

}  // namespace notify::detail
