#pragma once
// The notifier's clock: token expiries, as stored in the configuration file,
// and the KST date of the daily send count. Tests set it to check them exactly.
#include "base/clock.hpp"

namespace notify::detail {

base::ClockOverride& clock();

}  // namespace notify::detail
