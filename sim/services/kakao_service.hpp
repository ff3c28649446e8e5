#pragma once
// Kakao's side of the link: authorization codes, access and refresh tokens,
// and the record of every message the send-to-me operation accepted.
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"

namespace sim {

struct KakaoSettings {
  std::string rest_api_key;   // the application's REST API key (the OAuth client id)
  std::string client_secret;  // required at the token endpoint when not empty
  bool consent = true;        // false: the user refuses; the redirect carries error=access_denied
  std::chrono::seconds code_lifetime{600};
  std::chrono::seconds access_lifetime{21'599};
  std::chrono::seconds refresh_lifetime{5'183'999};
  // A renewal returns a new refresh token only when the old one has less left than this.
  std::chrono::seconds refresh_rotation{30 * 86'400};
  // Messages a KST day that send-to-me accepts; Kakao's documented quota per
  // sender and per recipient. Beyond it: HTTP 400 with code -532.
  int daily_quota = 100;
};

// Today's use of the daily quota (KST date of the service's clock).
struct KakaoQuota {
  std::string date;
  int quota = 0;
  int sent = 0;     // accepted today
  int refused = 0;  // refused today for the quota
  base::Json to_json() const;
};

struct KakaoMessage {
  std::string received_at;  // KST, ISO 8601
  std::string text;
  base::Json template_object;
};
base::Json to_json(const KakaoMessage& m);

// An OAuth error answer of the token endpoint.
struct KakaoError {
  int status;
  std::string error;  // "invalid_grant", ...
  std::string description;
  std::string code;  // "KOE320", ...
  base::Json to_json() const;
};

class KakaoService {
 public:
  KakaoService(base::Clock clock, KakaoSettings settings);

  const KakaoSettings& settings() const { return settings_; }

  // The code for a redirect after consent; remembers the redirect address it must be exchanged
  // with.
  std::string issue_code(const std::string& redirect_uri);

  using TokenAnswer = std::variant<base::Json, KakaoError>;
  TokenAnswer exchange_code(const std::string& client_id, const std::string& client_secret,
                            const std::string& redirect_uri, const std::string& code);
  TokenAnswer refresh(const std::string& client_id, const std::string& client_secret,
                      const std::string& refresh_token);

  enum class AccessState { Valid, Expired, Unknown };
  AccessState check_access(const std::string& token) const;

  // Accepts a message within today's quota and records it; false (and
  // counted as refused) beyond it.
  bool accept(KakaoMessage message);
  KakaoQuota quota() const;
  void set_daily_quota(int quota);
  std::vector<KakaoMessage> messages() const;
  void clear_messages();

 private:
  std::optional<KakaoError> check_client(const std::string& client_id,
                                         const std::string& client_secret) const;
  std::string new_access_token(base::Instant now);  // caller holds mutex_

  base::Clock clock_;
  KakaoSettings settings_;
  mutable std::mutex mutex_;
  struct Code {
    std::string redirect_uri;
    base::Instant expires;
  };
  std::map<std::string, Code> codes_;
  std::map<std::string, base::Instant> access_;
  std::map<std::string, base::Instant> refresh_;
  std::deque<KakaoMessage> messages_;
  int daily_quota_;
  KakaoQuota today_;  // caller holds mutex_; rolled over by roll_day()
  void roll_day();    // caller holds mutex_
};

inline constexpr std::size_t kKeptMessages = 10'000;

}  // namespace sim
