/*
 * Keeps one process-wide limiter per rate-limit group and links two users to them: PaceTicket,
 * which holds the place of one request, and PriorityScope, which marks the thread's requests as
 * priority. A ticket built under a scope first has the scope claim the group, then acquires in the
 * priority lane. Scopes chain through a thread-local pointer, so they must end in reverse order on
 * the thread that made them.
 */
#include "market/pacing.hpp"

#include <array>
#include <atomic>
#include <utility>

#include "market/rate_limiter.hpp"

namespace market {
namespace {

std::atomic<bool> enabled{true};
thread_local PriorityScope* priority_scope = nullptr;

detail::RateLimiter& limiter(detail::RateGroup group) {
  using detail::kDefaultRateLimits;
  // Indexed by the RateGroup value, so a new group needs an entry here, in kDefaultRateLimits and
  // in kRateGroupCount.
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

PriorityScope::PriorityScope() : previous_(priority_scope) {
  priority_scope = this;
}

PriorityScope::~PriorityScope() {
  drop_reserves();
  priority_scope = previous_;
}

void PriorityScope::drop_reserves() {
  // The exchange clears the flag, so a second drop, such as the destructor's, gives nothing back
  // twice.
  for (std::size_t i = 0; i < claimed_.size(); ++i)
    if (std::exchange(claimed_[i], false))
      limiter(static_cast<detail::RateGroup>(i)).drop_reserve();
}

// Kept as well as passed on, so that a group first used later gets it in claim().
void PriorityScope::next_request_at(std::chrono::steady_clock::time_point at, int places) {
  next_at_ = at;
  next_places_ = places;
  for (std::size_t i = 0; i < claimed_.size(); ++i)
    if (claimed_[i]) limiter(static_cast<detail::RateGroup>(i)).priority_due(at, places);
}

void PriorityScope::claim(detail::RateGroup group) {
  const auto i = static_cast<std::size_t>(group);
  if (std::exchange(claimed_[i], true)) return;
  auto& group_limiter = limiter(group);
  group_limiter.claim_reserve();
  if (next_at_) group_limiter.priority_due(*next_at_, next_places_);
}

namespace detail {

bool pacing_enabled() {
  return enabled.load();
}

PriorityScope* current_priority_scope() {
  return priority_scope;
}

void reset_pacing() {
  for (std::size_t i = 0; i < kRateGroupCount; ++i)
    limiter(static_cast<RateGroup>(i)).reset(kDefaultRateLimits[i]);
}

int pacing_limit(RateGroup group) {
  return limiter(group).limit();
}

PaceTicket::PaceTicket(RateGroup group) : group_(group) {
  if (!pacing_enabled()) return;
  PriorityScope* scope = current_priority_scope();
  if (scope) scope->claim(group_);
  reservation_ = limiter(group_).acquire(scope != nullptr);
}

PaceTicket::~PaceTicket() {
  // Still set when the request threw: the place then stays taken for one more window.
  if (reservation_) limiter(group_).release(*reservation_);
}

void PaceTicket::answered(const base::HttpResponse& response) {
  if (!reservation_) return;
  limiter(group_).release(*reservation_, _rate_feedback(response));
  // Without this the destructor would release again and move the recorded end to a later time.
  reservation_.reset();
}

}  // namespace detail
}  // namespace market
