/*
 * Runs the first Kakao login by the OAuth authorization-code flow with PKCE. It reads the key from
 * the config, listens on a local port, sends the user's browser to the consent page and waits for
 * the redirect to bring a code. That code is exchanged for tokens, which are written back to the
 * config. Expected failures come back as false with a text to show, and each step needs the one
 * before it.
 */
#include "notify/authorization.hpp"

#include <memory>

#include <fmt/format.h>

#include "base/endpoints.hpp"
#include "base/http_client.hpp"
#include "base/secret_text.hpp"
#include "notify/callback_listener.hpp"
#include "notify/clock.hpp"
#include "notify/config.hpp"
#include "notify/kakao_http.hpp"
#include "notify/pkce.hpp"
#include "notify/token.hpp"
#include "notify/token_answer.hpp"

namespace notify {
namespace {

struct ExchangeRequest {
  std::string rest_api_key;
  std::string client_secret;
  std::string redirect_uri;
  std::string code;
  std::string code_verifier;
};

// Sends the same redirect address as the consent page got, which OAuth requires, and the verifier
// whose hash went out as the challenge.
std::pair<bool, std::string> exchange_code(const ExchangeRequest& request) {
  base::Params form{{"grant_type", "authorization_code"},
                    {"client_id", request.rest_api_key},
                    {"redirect_uri", request.redirect_uri},
                    {"code", request.code},
                    {"code_verifier", request.code_verifier}};
  // The secret is optional: an empty one is left out, not sent as a blank field.
  if (!request.client_secret.empty()) form.emplace_back("client_secret", request.client_secret);
  const base::HttpResponse response =
      base::HttpClient::post_form(TOKEN_URL(), form, detail::_kakao_request_options());
  if (response.status != 200)
    return {false,
            fmt::format("토큰 발급 실패: {} {}", response.status,
                        base::safe_answer_text(response.body, {request.code, request.client_secret,
                                                               request.code_verifier}))};

  const detail::TokenAnswer answer = detail::_parse_token_answer(response.body, true);
  const double now = detail::clock().now_epoch_seconds();
  // A fresh load, so keys another program wrote during the wait are kept.
  config_file().update([&](base::Json& fresh) { detail::_store_token_answer(fresh, answer, now); });
  return {true, std::string(kSetupDoneText)};
}

}  // namespace

std::string AUTHORIZE_URL() {
  return base::endpoints().kakao_auth_base + "/oauth/authorize";
}

std::pair<bool, std::string> first_time_setup(const OpenBrowser& open_browser,
                                              std::chrono::milliseconds timeout) {
  return detail::_first_time_setup(open_browser, timeout, REDIRECT_PORT);
}

namespace detail {

std::string _redirect_uri(int port) {
  return fmt::format("http://localhost:{}/oauth", port);
}

// Only the key is encoded here, so the other arguments must already be fit for a query string.
std::string _authorize_address(std::string_view rest_api_key, std::string_view redirect_uri,
                               std::string_view state, std::string_view code_challenge) {
  // The redirect address goes in as registered; the key is encoded so that
  // typed input cannot add parameters (a real key is hexadecimal and unchanged).
  return fmt::format(
      "{}?client_id={}&redirect_uri={}&response_type=code&scope={}&state={}&code_challenge={}"
      "&code_challenge_method=S256",
      AUTHORIZE_URL(), base::HttpClient::percent_encode(rest_api_key), redirect_uri, SCOPE, state,
      code_challenge);
}

// The port is a parameter, and first_time_setup() passes the fixed one.
std::pair<bool, std::string> _first_time_setup(const OpenBrowser& open_browser,
                                               std::chrono::milliseconds timeout, int port) {
  const base::Json config = _load_config();
  ExchangeRequest request;
  request.rest_api_key = base::text_member(config, "rest_api_key");
  // Checked before the listener starts, so a missing key opens neither port nor browser.
  if (request.rest_api_key.empty()) return {false, std::string(kNoKeyText)};
  request.client_secret = base::text_member(config, "client_secret");

  // Goes both into the address and to the handler, tying the callback to this attempt.
  const std::string state = _make_state();
  const Pkce pkce = _make_pkce();
  // Kept here until the exchange; the browser sees only the challenge.
  request.code_verifier = pkce.verifier;
  auto handler = std::make_shared<_CallbackHandler>(state);
  // Declared outside the block so that it outlives the listener.
  std::optional<CallbackResult> result;
  {
    // Must be listening before the browser opens, or a quick redirect would find no one on the
    // port.
    CallbackListener listener(port, handler);
    // Uses the port the listener reports, not the argument, so the address matches where it
    // listens.
    request.redirect_uri = _redirect_uri(listener.port());
    // With no opener given, the wait still runs until a callback or the timeout.
    if (open_browser)
      open_browser(
          _authorize_address(request.rest_api_key, request.redirect_uri, state, pkce.challenge));
    // The deadline is set after open_browser returns, so time spent there does not shorten the
    // wait.
    result = handler->wait_until(std::chrono::steady_clock::now() + timeout);
  }  // the listener is stopped and the port released here, whatever the outcome

  // No result means the time ran out; a result with an error text means the login was refused.
  // Only past both is the code used.
  if (!result) return {false, std::string(kSetupTimeoutText)};
  if (!result->error.empty()) return {false, "카카오 인증 실패: " + result->error};
  request.code = result->code;
  return exchange_code(request);
}

}  // namespace detail

}  // namespace notify
