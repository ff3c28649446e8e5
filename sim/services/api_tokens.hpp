#pragma once
// Access tokens of the market-data API's client-credentials grant: one valid
// token per client, so issuing a new one revokes the old; tokens expire.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/time.hpp"

namespace sim {

enum class TokenState { Valid, Expired, Unknown };

struct TokenCheck {
  TokenState state = TokenState::Unknown;
  std::string client;  // when valid or expired
};

class ApiTokens {
 public:
  ApiTokens(base::Clock clock, std::chrono::seconds lifetime);

  std::string issue(const std::string& client);
  TokenCheck check(const std::string& token) const;
  std::chrono::seconds lifetime() const { return lifetime_; }
  void set_lifetime(std::chrono::seconds lifetime);

 private:
  struct Issued {
    std::string client;
    base::Instant expires;
  };
  base::Clock clock_;
  mutable std::mutex mutex_;
  std::chrono::seconds lifetime_;
  std::map<std::string, Issued> by_token_;
  std::map<std::string, std::string> current_;  // client -> its one valid token
};

}  // namespace sim
