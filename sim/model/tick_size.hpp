#pragma once
// Price steps of the Korean exchange (the same for KOSPI and KOSDAQ).
#include <cmath>

namespace sim {

inline double tick_size(double price) {
  if (price < 2'000) return 1;
  if (price < 5'000) return 5;
  if (price < 20'000) return 10;
  if (price < 50'000) return 50;
  if (price < 200'000) return 100;
  if (price < 500'000) return 500;
  return 1'000;
}

// The nearest valid price, never below one step.
inline double round_to_tick(double price) {
  const double step = tick_size(price);
  return std::max(step, std::round(price / step) * step);
}

}  // namespace sim
