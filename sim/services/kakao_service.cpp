/*
 * Keeps the codes, tokens and message record of a simulated Kakao login and send-to-me service in
 * memory. A code from issue_code is traded once through exchange_code for an access token and a
 * refresh token; refresh then mints further access tokens, and check_access tells whether one
 * still holds. Messages enter through accept, which charges them to the current KST day before
 * storing them. The token maps, the message queue and the day's counters share mutex_.
 */
#include "sim/services/kakao_service.hpp"

#include "base/random.hpp"

namespace sim {

using base::Json;

Json to_json(const KakaoMessage& m) {
  Json j = Json::object();
  j["received_at"] = m.received_at;
  j["text"] = m.text;
  j["template_object"] = m.template_object;
  return j;
}

Json KakaoError::to_json() const {
  Json j = Json::object();
  j["error"] = error;
  j["error_description"] = description;
  j["error_code"] = code;
  return j;
}

Json KakaoQuota::to_json() const {
  Json j = Json::object();
  j["date"] = date;
  j["daily_quota"] = quota;
  j["sent"] = sent;
  j["refused"] = refused;
  return j;
}

// daily_quota_ reads the member settings_, because the parameter has been moved from by then; this
// relies on settings_ being declared first in the class. The separate copy lets set_daily_quota
// change the limit while settings() keeps the starting value.
KakaoService::KakaoService(base::Clock clock, KakaoSettings settings)
    : clock_(std::move(clock)),
      settings_(std::move(settings)),
      daily_quota_(settings_.daily_quota) {}

// No timer starts a new day: accept, quota and set_daily_quota call this before they use today_.
// The first ten characters of the ISO text are the date, so the counters restart at Korean
// midnight.
void KakaoService::roll_day() {
  const std::string today = base::format_kst_iso(clock_()).substr(0, 10);
  if (today_.date != today) today_ = KakaoQuota{today, daily_quota_, 0, 0};
  // Copied on every call, so a limit changed during the day applies at once and the counts stay.
  today_.quota = daily_quota_;
}

std::string KakaoService::issue_code(const std::string& redirect_uri) {
  std::string code = base::to_hex(base::secure_random_bytes(20));
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  codes_[code] = Code{redirect_uri, now + settings_.code_lifetime};
  return code;
}

std::optional<KakaoError> KakaoService::check_client(const std::string& client_id,
                                                     const std::string& client_secret) const {
  if (client_id != settings_.rest_api_key)
    return KakaoError{401, "invalid_client", "Not exist client_id [" + client_id + "]", "KOE101"};
  if (!settings_.client_secret.empty() && client_secret != settings_.client_secret)
    return KakaoError{401, "invalid_client", "Bad client credentials", "KOE010"};
  return std::nullopt;
}

// Does not lock, since std::mutex is not recursive and both callers already hold it. They pass
// their own clock reading, so all expiries in one answer start from the same instant.
std::string KakaoService::new_access_token(base::Instant now) {
  std::string token = base::to_hex(base::secure_random_bytes(24));
  access_[token] = now + settings_.access_lifetime;
  return token;
}

KakaoService::TokenAnswer KakaoService::exchange_code(const std::string& client_id,
                                                      const std::string& client_secret,
                                                      const std::string& redirect_uri,
                                                      const std::string& code) {
  if (auto e = check_client(client_id, client_secret)) return *e;
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  const auto it = codes_.find(code);
  // An expired code is answered like an unknown one. The end is exclusive: with 600 seconds, a
  // code issued at 12:00:00 fails from 12:10:00 on.
  if (it == codes_.end() || it->second.expires <= now)
    return KakaoError{400, "invalid_grant", "authorization code not found for code=" + code,
                      "KOE320"};
  // A wrong redirect address uses the code up too, so a second try with the right one gets KOE320.
  if (it->second.redirect_uri != redirect_uri) {
    codes_.erase(it);
    return KakaoError{400, "invalid_grant", "Redirect URI mismatch.", "KOE303"};
  }
  codes_.erase(it);  // a code is good for one exchange
  Json j = Json::object();
  j["access_token"] = new_access_token(now);
  j["token_type"] = "bearer";
  std::string refresh = base::to_hex(base::secure_random_bytes(24));
  refresh_[refresh] = now + settings_.refresh_lifetime;
  j["refresh_token"] = refresh;
  j["expires_in"] = settings_.access_lifetime.count();
  j["scope"] = "talk_message";
  j["refresh_token_expires_in"] = settings_.refresh_lifetime.count();
  return j;
}

KakaoService::TokenAnswer KakaoService::refresh(const std::string& client_id,
                                                const std::string& client_secret,
                                                const std::string& refresh_token) {
  if (auto e = check_client(client_id, client_secret)) return *e;
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  const auto it = refresh_.find(refresh_token);
  if (it == refresh_.end() || it->second <= now)
    return KakaoError{400, "invalid_grant", "expired_or_invalid_refresh_token", "KOE322"};
  Json j = Json::object();
  j["access_token"] = new_access_token(now);
  j["token_type"] = "bearer";
  // By default a token lasts one second under 60 days: at 29 days old it is kept, at 30 days it
  // has 2,591,999 seconds left, under the 2,592,000 limit, and is replaced. Without rotation the
  // answer has no refresh_token field and the client keeps its old one.
  if (it->second - now < settings_.refresh_rotation) {
    // Rotation: the old refresh token stops working.
    refresh_.erase(it);
    std::string fresh = base::to_hex(base::secure_random_bytes(24));
    refresh_[fresh] = now + settings_.refresh_lifetime;
    j["refresh_token"] = fresh;
    j["refresh_token_expires_in"] = settings_.refresh_lifetime.count();
  }
  j["expires_in"] = settings_.access_lifetime.count();
  return j;
}

KakaoService::AccessState KakaoService::check_access(const std::string& token) const {
  const auto now = clock_();
  std::lock_guard lock(mutex_);
  const auto it = access_.find(token);
  if (it == access_.end()) return AccessState::Unknown;
  // Expired entries stay in access_, which is what lets Expired be told from Unknown.
  return now < it->second ? AccessState::Valid : AccessState::Expired;
}

bool KakaoService::accept(KakaoMessage message) {
  std::lock_guard lock(mutex_);
  // Must come before the comparison, or the first message after midnight would be judged by
  // yesterday's count.
  roll_day();
  if (today_.sent >= today_.quota) {
    ++today_.refused;
    return false;
  }
  ++today_.sent;
  messages_.push_back(std::move(message));
  while (messages_.size() > kKeptMessages) messages_.pop_front();
  return true;
}

KakaoQuota KakaoService::quota() const {
  std::lock_guard lock(mutex_);
  // A read after midnight must also show the new day with zero counts, hence the roll-over inside
  // a const method.
  const_cast<KakaoService*>(this)->roll_day();
  return today_;
}

void KakaoService::set_daily_quota(int quota) {
  std::lock_guard lock(mutex_);
  daily_quota_ = quota;
  roll_day();
}

std::vector<KakaoMessage> KakaoService::messages() const {
  std::lock_guard lock(mutex_);
  return {messages_.begin(), messages_.end()};
}

// Leaves today_ alone: clearing the record gives no quota back.
void KakaoService::clear_messages() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

}  // namespace sim
