#include "market/pacing.hpp"

#include <array>
#include <atomic>

#include "market/rate_limiter.hpp"

namespace market {
namespace {

std::atomic<bool> enabled{true};

detail::RateLimiter& limiter(detail::RateGroup group) {
  using detail::kDefaultRateLimits;
  static std::array<detail::RateLimiter, detail::kRateGroupCount> limiters = {
      detail::RateLimiter(kDefaultRateLimits[0]), detail::RateLimiter(kDefaultRateLimits[1]),
      detail::RateLimiter(kDefaultRateLimits[2]), detail::RateLimiter(kDefaultRateLimits[3]),
      detail::RateLimiter(kDefaultRateLimits[4]), detail::RateLimiter(kDefaultRateLimits[5])};
  return limiters[static_cast<std::size_t>(group)];
}

}  // namespace

void set_pacing_enabled(bool value) {
  enabled.store(value);
}

namespace detail {

bool pacing_enabled() {
  return enabled.load();
}

void reset_pacing() {
  for (std::size_t i = 0; i < kRateGroupCount; ++i)
    limiter(static_cast<RateGroup>(i)).reset(kDefaultRateLimits[i]);
}

int pacing_limit(RateGroup group) {
  return limiter(group).limit();
}

PaceTicket::PaceTicket(RateGroup group) : group_(group) {
  if (pacing_enabled()) reservation_ = limiter(group_).acquire();
}

PaceTicket::~PaceTicket() {
  if (reservation_) limiter(group_).release(*reservation_);
}

void PaceTicket::answered(const base::HttpResponse& response) {
  if (!reservation_) return;
  limiter(group_).release(*reservation_, _rate_feedback(response));
  reservation_.reset();
}

}  // namespace detail
}  // namespace market
