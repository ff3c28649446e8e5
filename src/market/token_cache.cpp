/*
 * Hands out one cached token and lets a single thread at a time renew it. The thread that finds
 * the cache stale publishes a Flight, issues without the lock, then stores the outcome and wakes
 * the waiters. The generation counter ties a flight to the credentials it began with, so clear()
 * during a request keeps its result out of the cache.
 */
#include "market/token_cache.hpp"

#include "base/http_client.hpp"
#include "base/stop_event.hpp"
#include "market/api_error.hpp"

namespace market::detail {

TokenState TokenCache::snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

std::string TokenCache::obtain(const std::function<double()>& now,
                               const std::function<IssuedToken()>& issue) {
  std::unique_lock lock(mutex_);
  for (;;) {
    const double started = now();
    // With an expiry of 1000 the token is handed out until just before 940 and renewed from 940
    // on.
    if (state_.access_token && started < state_.expires_at - kRenewMarginSeconds)
      return *state_.access_token;

    if (flight_) {
      // A copy of the pointer, since the issuing thread resets flight_ when it lands and the
      // outcome must outlive that.
      const auto flight = flight_;
      // In slices: another thread's request may take its whole timeout, and a
      // stop on this thread must not wait for it.
      while (!flight->done) {
        base::throw_if_stop_requested();
        landed_.wait_for(lock, base::kStopCheckInterval);
      }
      // Issued with credentials that were replaced meanwhile: look again.
      if (flight->generation != generation_) continue;
      if (flight->failure) throw ApiError(*flight->failure, flight->failure_kind);
      return flight->token;
    }

    const auto flight = std::make_shared<Flight>();
    flight->generation = generation_;
    flight_ = flight;
    // Issuing may take long; holding the lock would block clear(), snapshot() and the waiters'
    // stop checks.
    lock.unlock();
    std::optional<IssuedToken> issued;
    // This thread rethrows the exception itself, while waiters get only its text and kind.
    std::exception_ptr failure;
    std::string failure_text;
    ApiFailure failure_kind = ApiFailure::other;
    try {
      issued = issue();
    } catch (const ApiError& e) {
      failure = std::current_exception();
      failure_text = e.what();
      failure_kind = e.kind();
    } catch (const base::StopRequested& e) {
      failure = std::current_exception();
      failure_text = e.what();
    } catch (const base::HttpError& e) {
      failure = std::current_exception();
      failure_text = e.what();
      failure_kind = ApiFailure::unreachable;
    } catch (const std::exception& e) {
      failure = std::current_exception();
      failure_text = e.what();
    } catch (...) {
      failure = std::current_exception();
      failure_text = "토스증권 인증 중 알 수 없는 오류가 발생했습니다.";
    }
    lock.lock();
    if (failure) {
      flight->failure = failure_text;
      flight->failure_kind = failure_kind;
    }
    if (issued) {
      flight->token = issued->access_token;
      // Counted from the reading before the request: read at 1000 with 600 s to live gives 1600,
      // however long issuing took.
      if (flight->generation == generation_)
        state_ = {issued->access_token, started + issued->expires_in};
    }
    // Set on failure too, or the waiters would loop on.
    flight->done = true;
    flight_.reset();
    landed_.notify_all();
    if (failure) std::rethrow_exception(failure);
    return flight->token;
  }
}

void TokenCache::clear() {
  std::lock_guard lock(mutex_);
  state_ = {};
  ++generation_;
}

// Leaves the generation alone, so a renewal in flight is still stored.
void TokenCache::invalidate(const std::string& token) {
  std::lock_guard lock(mutex_);
  if (state_.access_token == token) state_ = {};
  refused_ = token;
}

std::optional<std::string> TokenCache::refused() const {
  std::lock_guard lock(mutex_);
  return refused_;
}

TokenCache& _token_cache() {
  static TokenCache cache;
  return cache;
}

}  // namespace market::detail
