/*
 * Grants and ages the places of one group's budget. acquire() loops until no hold is in force and
 * a place fits, then records a reservation; release() stamps its end, and drop_expired() removes
 * it one kWindow later. The state is shared between threads under mutex_, and a waiter that wakes
 * checks everything afresh. _rate_feedback() turns answer headers into the limit and hold that
 * release() applies.
 */
#include "market/rate_limiter.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "base/stop_event.hpp"
#include "base/text.hpp"

namespace market::detail {
namespace {

// The leading number of a header value ("10", "0.5", "10;w=1"); absent when
// the value does not start with one (an HTTP date in Retry-After, say).
std::optional<double> leading_number(const std::optional<std::string>& value) {
  if (!value) return std::nullopt;
  const std::string text = base::trim(*value);
  double out = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  // from_chars also accepts "inf" and "nan", hence the finite test.
  if (ec != std::errc() || end == text.data() || !std::isfinite(out) || out < 0)
    return std::nullopt;
  return out;
}

// Capped before the conversion, so a huge number cannot overflow the integer, and rounded up so
// the hold is not cut short: 0.0015 s gives 2 ms, 90 s gives 60000 ms.
std::chrono::milliseconds seconds_to_hold(double seconds) {
  const double capped = std::min(seconds, static_cast<double>(RateLimiter::kMaxHold.count()));
  return std::chrono::milliseconds(static_cast<long long>(std::ceil(capped * 1000.0)));
}

}  // namespace

RateFeedback _rate_feedback(const base::HttpResponse& response) {
  RateFeedback out;
  if (const auto limit = leading_number(response.header("X-RateLimit-Limit")); limit && *limit >= 1)
    out.limit = static_cast<int>(std::min(*limit, static_cast<double>(RateLimiter::kMaxLimit)));
  if (response.status == 429) {
    const auto after = leading_number(response.header("Retry-After"));
    out.hold = after ? seconds_to_hold(*after) : RateLimiter::kWindow;
    return out;
  }
  const auto remaining = leading_number(response.header("X-RateLimit-Remaining"));
  if (remaining && *remaining < 1) {
    const auto reset = leading_number(response.header("X-RateLimit-Reset"));
    out.hold = reset ? seconds_to_hold(*reset) : RateLimiter::kWindow;
  }
  return out;
}

RateLimiter::RateLimiter(int limit) : limit_(std::clamp(limit, 1, kMaxLimit)) {}

// A request in flight has no end and stays however old it is; one that ended at 200 ms goes at
// 1250 ms.
void RateLimiter::drop_expired(Clock::time_point now) {
  std::erase_if(reservations_,
                [&](const Reservation& r) { return r.ended && *r.ended + kWindow <= now; });
}

// With a limit of 10, two places to keep and no priority request held, seven reservations let an
// eighth in (10 - 8 >= 2), but eight refuse a ninth (10 - 9 < 2). If one of those eight is a
// priority request, only one more place must stay free and the ninth fits.
bool RateLimiter::leaves_reserve(Clock::time_point now) const {
  if (reserve_claims_ == 0) return true;
  const auto at =
      reserve_claims_ == 1 && priority_due_ && *priority_due_ > now ? *priority_due_ : now;
  int held = 1;  // the new request, in flight as far as anyone knows
  int held_by_priority = 0;
  for (const auto& r : reservations_) {
    if (r.ended && *r.ended + kWindow <= at) continue;
    ++held;
    if (r.priority) ++held_by_priority;
  }
  // Capped at limit_ - 1 so that a small budget still lets ordinary requests through: a limit of 1
  // keeps nothing.
  const int kept = std::max(0, std::min(priority_places_, limit_ - 1) - held_by_priority);
  return limit_ - held >= kept;
}

std::uint64_t RateLimiter::acquire(bool priority) {
  std::unique_lock lock(mutex_);
  // Every wait is cut into slices so that a stop request ends it at once.
  const auto wait_until = [&](std::optional<Clock::time_point> until) {
    const auto slice_end = Clock::now() + base::kStopCheckInterval;
    changed_.wait_until(lock, until ? std::min(*until, slice_end) : slice_end);
  };
  // Ordinary requests stand aside while a priority one waits.
  struct Waiting {
    int* count;
    explicit Waiting(int* c) : count(c) {
      if (count) ++*count;
    }
    ~Waiting() {
      if (count) --*count;
    }
  } const waiting(priority ? &priority_waiting_ : nullptr);
  // The guard above is declared after the lock, so its count drops while the mutex is still held,
  // also when a stop throws out of this loop.
  for (;;) {
    base::throw_if_stop_requested();
    const auto now = Clock::now();
    if (now < hold_until_) {
      wait_until(hold_until_);
      continue;
    }
    drop_expired(now);
    // A priority request skips the reserve test but still needs a place within the limit.
    const bool fits = static_cast<int>(reservations_.size()) < limit_ &&
                      (priority || (priority_waiting_ == 0 && leaves_reserve(now)));
    if (fits) {
      // Recorded without an end, so the place counts from now, before the request is sent.
      reservations_.push_back({++next_id_, std::nullopt, priority});
      if (priority) changed_.notify_all();  // ordinary waiters may go now
      return next_id_;
    }
    // The earliest expiry may not be enough for an ordinary request, which then simply goes round
    // again.
    std::optional<Clock::time_point> first_free;
    for (const auto& r : reservations_)
      if (r.ended && (!first_free || *r.ended + kWindow < *first_free))
        first_free = *r.ended + kWindow;
    wait_until(first_free);  // without one, every place is in flight: wait for one to end
  }
}

void RateLimiter::claim_reserve() {
  std::lock_guard lock(mutex_);
  ++reserve_claims_;
}

void RateLimiter::drop_reserve() {
  {
    std::lock_guard lock(mutex_);
    // reset() may have zeroed the count while a scope still believes it holds a claim; the test
    // keeps a late drop from going below zero.
    if (reserve_claims_ > 0) --reserve_claims_;
    if (reserve_claims_ == 0) {
      priority_due_.reset();
      priority_places_ = kPriorityReserve;
    }
  }
  changed_.notify_all();
}

void RateLimiter::priority_due(Clock::time_point at, int places) {
  {
    std::lock_guard lock(mutex_);
    priority_due_ = at;
    priority_places_ = std::clamp(places, 1, kPriorityReserve);
  }
  changed_.notify_all();
}

// An id that reset() has cleared matches no reservation, but its feedback is still applied.
void RateLimiter::release(std::uint64_t reservation, const RateFeedback& feedback) {
  {
    std::lock_guard lock(mutex_);
    const auto now = Clock::now();
    for (auto& r : reservations_)
      if (r.id == reservation) r.ended = now;
    if (feedback.limit) limit_ = std::clamp(*feedback.limit, 1, kMaxLimit);
    // An answer can lengthen a hold but not shorten it: 1 s arriving while 5 s remain changes
    // nothing.
    if (feedback.hold) hold_until_ = std::max(hold_until_, now + *feedback.hold);
  }
  changed_.notify_all();
}

// next_id_ runs on, so a late release cannot hit a newer reservation. priority_waiting_ is left
// alone because threads still inside acquire() will lower it themselves.
void RateLimiter::reset(int limit) {
  {
    std::lock_guard lock(mutex_);
    limit_ = std::clamp(limit, 1, kMaxLimit);
    reservations_.clear();
    hold_until_ = {};
    reserve_claims_ = 0;
    priority_due_.reset();
    priority_places_ = kPriorityReserve;
  }
  changed_.notify_all();
}

int RateLimiter::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

}  // namespace market::detail
