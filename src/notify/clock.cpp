/*
 * Holds the one clock instance, created at first use and shared by its callers.
 */
#include "notify/clock.hpp"

namespace notify::detail {

base::ClockOverride& clock() {
  static base::ClockOverride instance;
  return instance;
}

}  // namespace notify::detail
