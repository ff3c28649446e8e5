#include "notify/send.hpp"

#include <fmt/format.h>

#include "base/endpoints.hpp"
#include "base/http_client.hpp"
#include "base/secret_text.hpp"
#include "base/text.hpp"
#include "notify/kakao_http.hpp"
#include "notify/token.hpp"

namespace notify {

std::string SEND_URL() {
  return base::endpoints().kakao_api_base + "/v2/api/talk/memo/default/send";
}

std::pair<bool, std::string> send_to_me(std::string_view text) {
  std::string token;
  try {
    token = detail::_ensure_valid_token();
  } catch (const std::exception& e) {
    return {false, e.what()};
  }
  const base::Params form{{"template_object", base::dump_json(detail::_build_template(text), -1)}};
  const base::HttpResponse response = base::HttpClient::post_form(
      SEND_URL(), form, detail::_kakao_request_options({{"Authorization", "Bearer " + token}}));
  if (response.status == 200) return {true, std::string(SEND_OK_TEXT)};
  return {false, fmt::format("전송 실패: {} {}", response.status,
                             base::safe_answer_text(response.body, {token}))};
}

namespace detail {

base::Json _build_template(std::string_view text) {
  const std::string site = base::endpoints().maker_site;
  return base::Json{{"object_type", "text"},
                    {"text", base::utf8_prefix(text, MAX_TEXT_CODE_POINTS)},
                    {"link", base::Json{{"web_url", site}, {"mobile_web_url", site}}}};
}

}  // namespace detail

}  // namespace notify
