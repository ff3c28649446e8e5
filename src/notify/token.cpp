#include "notify/token.hpp"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "base/endpoints.hpp"
#include "base/http_client.hpp"
#include "base/numbers.hpp"
#include "base/secret_text.hpp"
#include "notify/clock.hpp"
#include "notify/config.hpp"
#include "notify/kakao_error.hpp"
#include "notify/kakao_http.hpp"
#include "notify/token_answer.hpp"

namespace notify {
namespace {

constexpr std::string_view kNoKeyText = "카카오 REST API 키(rest_api_key)가 설정되지 않았습니다.";

bool is_code_like(const std::string& text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
}

// Kakao's short error code from a refusal ("KOE322", "invalid_grant"), when
// the body carries one; the rest of the body is not repeated.
std::string kakao_error_code(const std::string& body) {
  try {
    const base::Json answer = base::parse_json(body);
    for (const char* member : {"error_code", "error"}) {
      const std::string code = base::text_member(answer, member);
      if (is_code_like(code)) return code;
    }
  } catch (const std::exception&) {
  }
  return {};
}

std::string refusal_text(long status, const std::string& body) {
  const std::string code = kakao_error_code(body);
  if (code.empty()) return fmt::format("카카오 토큰 갱신 실패: HTTP {}", status);
  return fmt::format("카카오 토큰 갱신 실패: HTTP {} ({})", status, code);
}

double stored_expiry(const base::Json& config) {
  // An unreadable expiry counts as long past, so the next renewal repairs it.
  try {
    return base::number_member_or(config, "access_token_expires_at", 0);
  } catch (const base::NumberError&) {
    return 0;
  }
}

std::mutex& renewal_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

std::string TOKEN_URL() {
  return base::endpoints().kakao_auth_base + "/oauth/token";
}

namespace detail {

std::string _ensure_valid_token() {
  std::lock_guard lock(renewal_mutex());
  base::Json config = _load_config();
  if (base::text_member(config, "refresh_token").empty())
    throw KakaoError(std::string(NOT_LINKED_TEXT));
  if (_now_epoch_seconds() > stored_expiry(config) - RENEW_MARGIN_SECONDS ||
      base::text_member(config, "access_token").empty())
    config = _refresh_access_token(config);
  return base::text_member(config, "access_token");
}

base::Json _refresh_access_token(const base::Json& config) {
  const std::string key = base::text_member(config, "rest_api_key");
  const std::string refresh_token = base::text_member(config, "refresh_token");
  const std::string secret = base::text_member(config, "client_secret");
  if (key.empty()) throw KakaoError(std::string(kNoKeyText));
  if (refresh_token.empty()) throw KakaoError(std::string(NOT_LINKED_TEXT));

  base::Params form{
      {"grant_type", "refresh_token"}, {"client_id", key}, {"refresh_token", refresh_token}};
  if (!secret.empty()) form.emplace_back("client_secret", secret);
  const base::HttpResponse response =
      base::HttpClient::post_form(TOKEN_URL(), form, _kakao_request_options());
  if (response.status >= 400)
    throw KakaoError(base::safe_answer_text(refusal_text(response.status, response.body),
                                            {refresh_token, secret, key}));

  const TokenAnswer answer = _parse_token_answer(response.body, false);
  const double now = _now_epoch_seconds();
  return config_file().update([&](base::Json& fresh) { _store_token_answer(fresh, answer, now); });
}

}  // namespace detail

}  // namespace notify
