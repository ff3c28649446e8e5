/*
 * Issues random bearer tokens and checks them later, under one mutex that guards two maps: one
 * resolves a token to its client and expiry, the other finds the token a new issue must revoke.
 */
#include "sim/services/api_tokens.hpp"

#include "base/random.hpp"

namespace sim {

ApiTokens::ApiTokens(base::Clock clock, std::chrono::seconds lifetime)
    : clock_(std::move(clock)), lifetime_(lifetime) {}

void ApiTokens::set_lifetime(std::chrono::seconds lifetime) {
  std::lock_guard lock(mutex_);
  lifetime_ = lifetime;
}

std::string ApiTokens::issue(const std::string& client) {
  std::string token = "sim." + base::to_hex(base::secure_random_bytes(24));
  const base::Instant now = clock_();
  std::lock_guard lock(mutex_);
  if (auto it = current_.find(client); it != current_.end()) by_token_.erase(it->second);
  current_[client] = token;
  by_token_[token] = Issued{client, now + lifetime_};
  return token;
}

TokenCheck ApiTokens::check(const std::string& token) const {
  const base::Instant now = clock_();
  std::lock_guard lock(mutex_);
  const auto it = by_token_.find(token);
  if (it == by_token_.end()) return {};
  // The expiry instant itself counts as expired: with 60 seconds, second 59 passes and second 60
  // fails.
  return {now < it->second.expires ? TokenState::Valid : TokenState::Expired, it->second.client};
}

}  // namespace sim
