#pragma once
// The one access token of the process. Issuing a token revokes the previous
// one for the same client, so at most one token request is in flight: callers
// that find the cache stale meanwhile wait for that request and share its outcome.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "market/api_result.hpp"

namespace market::detail {

struct TokenState {
  std::optional<std::string> access_token;
  double expires_at = 0;  // seconds since the Unix epoch, as the server stated
};

struct IssuedToken {
  std::string access_token;
  double expires_in = 0;  // seconds
};

class TokenCache {
 public:
  // A token is renewed this many seconds before its stated expiry.
  static constexpr double kRenewMarginSeconds = 60;

  TokenState snapshot() const;

  // The cached token while `now()` is before its renewal time; otherwise the
  // outcome of `issue`: its token, or its exception (callers that waited for
  // it get an ApiError with the same text). The clock is read before `issue`
  // runs, and the expiry counts from that reading.
  std::string obtain(const std::function<double()>& now, const std::function<IssuedToken()>& issue);

  // Empties the cache; a token request already in flight is not stored.
  void clear();

  // Empties the cache when it still holds `token` (the server refused it), so
  // a token already renewed by another thread is kept. The token is
  // remembered as refused, so that it is not taken up again from elsewhere.
  void invalidate(const std::string& token);

  // The token the server refused last, if any.
  std::optional<std::string> refused() const;

 private:
  struct Flight {
    bool done = false;
    unsigned generation = 0;
    std::string token;
    std::optional<std::string> failure;  // the text only: exception objects stay with their thread
    ApiFailure failure_kind = ApiFailure::other;
  };

  mutable std::mutex mutex_;
  std::condition_variable landed_;
  TokenState state_;
  std::optional<std::string> refused_;
  unsigned generation_ = 0;  // bumped by clear(): results of older flights are not stored
  std::shared_ptr<Flight> flight_;
};

TokenCache& _token_cache();

}  // namespace market::detail
