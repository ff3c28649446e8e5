#include "base/clock.hpp"

#include <mutex>

namespace base {
namespace {

std::mutex g_mutex;
Clock g_clock;  // empty: the system clock

}  // namespace

Instant clock_now() {
  Clock clock;
  {
    std::lock_guard lock(g_mutex);
    clock = g_clock;
  }
  return clock ? clock() : system_now();
}

double clock_now_epoch_seconds() {
  return std::chrono::duration<double>(clock_now().time_since_epoch()).count();
}

Clock set_clock(Clock clock) {
  std::lock_guard lock(g_mutex);
  std::swap(g_clock, clock);
  return clock;
}

Instant now_or(std::optional<Instant> reference) {
  return reference ? *reference : clock_now();
}

}  // namespace base
