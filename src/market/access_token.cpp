/*
 * Obtains the OAuth token for market-data requests. _get_access_token turns to the token cache;
 * when that needs a new token, its callback looks for one shared by other programs and falls back
 * on _request_token, which posts the stored keys and checks the answer. check_credentials sends
 * the same request with keys that are not stored yet and leaves the cache alone. Failures travel
 * as exceptions up to the caller, except in check_credentials, which returns their text.
 */
#include "market/access_token.hpp"

#include <fmt/format.h>

#include "base/error_texts.hpp"
#include "base/http_client.hpp"
#include "base/json.hpp"
#include "base/numbers.hpp"
#include "base/secret_text.hpp"
#include "base/text.hpp"
#include "base/token_lifetime.hpp"
#include "market/api_error.hpp"
#include "market/client_hooks.hpp"
#include "market/credentials.hpp"
#include "market/pacing.hpp"
#include "market/request.hpp"
#include "market/shared_token.hpp"

namespace market::detail {
namespace {

// A token answer is a few hundred bytes; anything near this is not one.
constexpr std::size_t kMaxTokenAnswerBytes = 1u << 20;

// `error_description` of an OAuth error body, otherwise the body as it came.
std::string failure_detail(const std::string& body) {
  const auto parsed = base::try_parse_json(body);
  if (parsed && parsed->is_object() && parsed->contains("error_description")) {
    const auto& d = (*parsed)["error_description"];
    // A description that is not a string, such as {"code": 1}, is shown as its JSON text, since
    // get<std::string>() would throw on it.
    return d.is_string() ? d.get<std::string>() : base::dump_json(d, -1);
  }
  return body;
}

}  // namespace

std::string TOKEN_URL() {
  return API_BASE() + std::string(kTokenPath);
}

IssuedToken _request_token() {
  const base::Json config = _load_config();
  return _request_token_with(base::text_member(config, "client_id"),
                             base::text_member(config, "client_secret"));
}

IssuedToken _request_token_with(const std::string& client_id, const std::string& client_secret) {
  // Checked before a ticket is taken, so missing keys cost neither a request nor a place in the
  // pacing.
  if (client_id.empty() || client_secret.empty()) throw ApiError(std::string(kNotConfiguredText));

  const base::Params form = {{"grant_type", "client_credentials"},
                             {"client_id", client_id},
                             {"client_secret", client_secret}};
  base::RequestOptions options;
  options.timeout = request_timeout();
  options.max_body_bytes = kMaxTokenAnswerBytes;
  base::HttpResponse response;
  {
    // The block ends the ticket's life once the answer is noted, before any parsing. If post_form
    // throws, answered() is not called and the ticket is simply destroyed.
    PaceTicket ticket(RateGroup::AUTH);
    response = base::HttpClient::post_form(TOKEN_URL(), form, options);
    ticket.answered(response);
  }

  // The secret is passed along so that an answer echoing it is not shown with it. The status sets
  // the kind of failure: 401 gives auth_refused, 500 gives other.
  if (response.status != 200)
    throw ApiError(std::string(kAuthFailedPrefix) +
                       base::safe_answer_text(failure_detail(response.body), {client_secret}),
                   failure_of_status(response.status));

  base::Json body;
  // The too-deep case is caught ahead of the general one to keep its own message.
  try {
    body = base::parse_json(response.body);
  } catch (const base::JsonTooDeep&) {
    throw ApiError(fmt::format(base::kNestedTooDeep, "토스증권 인증 응답", base::kMaxJsonDepth));
  } catch (const std::exception&) {
    // The parser's own text quotes the body, which may hold a token.
    throw ApiError("토스증권 인증 응답이 JSON이 아닙니다.");
  }
  // find() is called on an object only. For other JSON the end iterator stands in, and the tests
  // below run in an order that never dereferences it.
  const auto token = body.is_object() ? body.find("access_token") : body.end();
  if (!body.is_object() || token == body.end() || !token->is_string() ||
      token->get_ref<const std::string&>().empty())
    throw ApiError("토스증권 인증 응답에 access_token이 없습니다.");
  // A lifetime that cannot be used arrives as NumberError and leaves as ApiError, like the other
  // faults of an answer.
  try {
    return {token->get<std::string>(),
            base::token_lifetime_member(body, "expires_in", kDefaultExpiresInSeconds)};
  } catch (const base::NumberError& e) {
    throw ApiError(std::string("토스증권 인증 응답이 올바르지 않습니다: ") + e.what());
  }
}

std::string _get_access_token() {
  // Both callbacks read the time through token_clock(), so a replaced clock governs the cached and
  // the shared token alike.
  return _token_cache().obtain(
      [] { return token_clock().now_epoch_seconds(); },
      [] {
        const std::string client_id = base::text_member(_load_config(), "client_id");
        if (client_id.empty()) return _request_token();  // fails with the missing-keys text
        // refused() carries over what the server has turned down; without it, a shared token that
        // was already refused could be taken up again.
        return _shared_or_issued(client_id, token_clock().now_epoch_seconds(),
                                 _token_cache().refused(), _request_token);
      });
}

}  // namespace market::detail

namespace market {

std::optional<std::string> check_credentials(const std::string& client_id,
                                             const std::string& client_secret) {
  try {
    // The issued token is dropped: what counts is whether the request throws. The trimming matches
    // setup_credentials, so the keys tested are the keys that would be stored.
    detail::_request_token_with(base::trim(client_id), base::trim(client_secret));
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

}  // namespace market
