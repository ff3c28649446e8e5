/*
 * Sends one text message and turns the server's answer into a result that tells the caller what to
 * do next. A send checks the day's quota, obtains a token and posts the template; a 200 is
 * counted, while a refusal may end sending for the day or mark the token for renewal. Failures to
 * get a token become a result, but exceptions from the post reach the caller.
 */
#include "notify/send.hpp"

#include <fmt/format.h>

#include "base/endpoints.hpp"
#include "base/http_client.hpp"
#include "base/secret_text.hpp"
#include "base/text.hpp"
#include "notify/kakao_error.hpp"
#include "notify/kakao_http.hpp"
#include "notify/send_count.hpp"
#include "notify/token.hpp"

namespace notify {
namespace {

// The `code` of an error body ({"msg": "...", "code": -532}), when it has one.
std::optional<long> error_body_code(const std::string& body) {
  // A body that is not a JSON object, or whose code is not an integer, gives no code.
  const auto answer = base::try_parse_json(body);
  if (!answer || !answer->is_object()) return std::nullopt;
  const auto it = answer->find("code");
  if (it != answer->end() && it->is_number_integer()) return it->get<long>();
  return std::nullopt;
}

}  // namespace

std::string SEND_URL() {
  return base::endpoints().kakao_api_base + "/v2/api/talk/memo/default/send";
}

SendResult send_message(std::string_view text) {
  SendResult result;
  // Asked before the token, so a used-up day costs no token renewal either.
  if (detail::_daily_quota_reached()) {
    result.message = std::string(kDailyQuotaText);
    result.daily_quota_reached = true;
    return result;
  }
  detail::ValidToken token;
  // KakaoLinkRefused must be caught before its base std::exception, or relink_needed would not be
  // set.
  try {
    token = detail::_ensure_valid_token();
  } catch (const KakaoLinkRefused& e) {
    result.message = e.what();
    result.relink_needed = true;
    return result;
  } catch (const std::exception& e) {
    result.message = e.what();
    return result;
  }
  // Set before the post, so a refused send carries the notice too.
  result.notice = token.notice;
  const base::Params form{{"template_object", base::dump_json(detail::_build_template(text), -1)}};
  const base::HttpResponse response = base::HttpClient::post_form(
      SEND_URL(), form,
      detail::_kakao_request_options({{"Authorization", "Bearer " + token.access_token}}));
  if (response.status == 200) {
    result.ok = true;
    result.message = std::string(kSendOkText);
    // Counted only after a 200. The message that reaches the quota is itself sent, so ok and
    // daily_quota_reached can both be true.
    result.daily_quota_reached = detail::_count_sent_message().sent >= kDailySendQuota;
    return result;
  }
  result.message = fmt::format("전송 실패: {} {}", response.status,
                               base::safe_answer_text(response.body, {token.access_token}));
  const auto code = error_body_code(response.body);
  // A 400 with another code, or with none, stays a plain failure and later sends are still tried.
  if (response.status == 400 && code && detail::_is_daily_quota_code(*code)) {
    detail::_stop_sending_today();
    result.daily_quota_reached = true;
  }
  // The access token itself was refused (revoked, or expired early): renew it
  // at the next send instead of at its stored expiry.
  if (response.status == 401) detail::_mark_access_token_refused(token.access_token);
  return result;
}

std::pair<bool, std::string> send_to_me(std::string_view text) {
  // Only the outcome and its text are passed on; the relink and quota flags and the notice are
  // dropped.
  SendResult result = send_message(text);
  return {result.ok, std::move(result.message)};
}

namespace detail {

base::Json _build_template(std::string_view text) {
  const std::string site = base::endpoints().maker_site;
  // The limit counts code points, not bytes: 200 Korean syllables of three UTF-8 bytes each make
  // 600 bytes.
  return base::Json{{"object_type", "text"},
                    {"text", base::utf8_prefix(text, kMaxTextCodePoints)},
                    {"link", base::Json{{"web_url", site}, {"mobile_web_url", site}}}};
}

bool _is_daily_quota_code(long code) {
  return code == -532 || code == -533 || code == -536;
}

}  // namespace detail

}  // namespace notify
