#pragma once
// Deterministic randomness. Every value of the synthetic market is a pure
// function of the seed and a few keys (stock, minute, purpose), so the same
// seed gives the same market in every run and on every machine, and any
// minute can be computed without replaying the ones before it.
#include <cstdint>

namespace sim {

inline constexpr std::uint64_t splitmix(std::uint64_t x) {
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

inline constexpr std::uint64_t key_of(std::uint64_t a, std::uint64_t b) {
  return splitmix(a ^ splitmix(b + 0x632BE59BD9B4E019ull));
}
template <class... Rest>
constexpr std::uint64_t key_of(std::uint64_t a, std::uint64_t b, Rest... rest) {
  return key_of(key_of(a, b), static_cast<std::uint64_t>(rest)...);
}

// A key as a number in [0, 1).
inline constexpr double unit_of(std::uint64_t key) {
  return static_cast<double>(key >> 11) * 0x1.0p-53;
}
inline constexpr double range_of(std::uint64_t key, double low, double high) {
  return low + (high - low) * unit_of(key);
}

// What a drawn value is for; keeps the draws of different purposes apart.
enum class Purpose : std::uint64_t {
  Catalog = 1,
  Daily,
  Episode,
  Minute,
  Trades,
  Orderbook,
  Flows,
  Warnings,
  Index,
  Faults,
};

// A sequential stream for values drawn one after another (a list of trades).
class Stream {
 public:
  explicit Stream(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() { return state_ = splitmix(state_); }
  double unit() { return unit_of(next()); }
  double range(double low, double high) { return low + (high - low) * unit(); }
  bool chance(double p) { return unit() < p; }
  int below(int n) { return static_cast<int>(unit() * n); }

 private:
  std::uint64_t state_;
};

}  // namespace sim
