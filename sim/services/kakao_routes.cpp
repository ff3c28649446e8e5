// Kakao: the authorization page, the token endpoint and send-to-me.
#include <algorithm>
#include <cctype>
#include <string_view>

#include "base/text.hpp"
#include "sim/server/request_params.hpp"
#include "sim/server/service_gate.hpp"
#include "sim/services/api_envelope.hpp"
#include "sim/services/routes.hpp"

namespace sim {
namespace {

using base::Json;
using httplib::Request;
using httplib::Response;

constexpr std::size_t kMaxTextLength = 200;  // code points of a text template

// The redirect goes back only to this computer: plain HTTP to a loopback host
// (with an optional port), so the simulator never sends a browser elsewhere.
bool is_loopback_redirect(const std::string& uri) {
  constexpr std::string_view scheme = "http://";
  if (!uri.starts_with(scheme)) return false;
  std::string_view rest = std::string_view(uri).substr(scheme.size());
  bool host_ok = false;
  for (std::string_view host : {"localhost", "127.0.0.1", "[::1]"})
    if (rest.starts_with(host)) {
      rest.remove_prefix(host.size());
      host_ok = true;
      break;
    }
  if (!host_ok) return false;
  if (rest.starts_with(':')) {
    rest.remove_prefix(1);
    std::size_t digits = 0;
    while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
    // A colon must be followed by one to five digits; a bare colon is refused.
    if (digits == 0 || digits > 5) return false;
    rest.remove_prefix(digits);
  }
  // This check completes the host test, which compares only a prefix. A host of "localhostile"
  // passes the loop but leaves "ile", and a user part such as "localhost@other" leaves "@other";
  // both are refused because only a path may follow.
  if (!rest.empty() && rest.front() != '/') return false;
  // A query appended after '#' would become part of the fragment and not reach the receiving
  // server, and white space, line breaks included, has no place in a Location header.
  return std::none_of(rest.begin(), rest.end(), [](char ch) {
    return ch == '#' || std::isspace(static_cast<unsigned char>(ch));
  });
}

std::string with_query(const std::string& uri, const std::string& query) {
  // An address that already has a query is extended, not given a second one: /cb?x=1 becomes
  // /cb?x=1&code=..., while /cb becomes /cb?code=...
  return uri + (uri.find('?') == std::string::npos ? "?" : "&") + query;
}

void page(Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_content(text, "text/plain; charset=utf-8");
}

void authorize(SimContext& c, const Request& req, Response& res) {
  // When the gate returns false the handler leaves at once and writes nothing more to the
  // response.
  if (!pass_gate(c, Service::Kakao, "KAKAO_AUTH", req, res)) return;
  const std::string client_id = req.get_param_value("client_id");
  const std::string redirect_uri = req.get_param_value("redirect_uri");
  // The client and the redirect address are checked before anything else and refused with a page,
  // because until both hold there is no address to send the browser to. Later refusals travel to
  // the client in the redirect's query.
  if (client_id != c.kakao.settings().rest_api_key)
    return page(res, 400, "KOE101: 앱 키가 올바르지 않습니다.");
  if (!is_loopback_redirect(redirect_uri))
    return page(res, 400, "KOE006: 등록되지 않은 리다이렉트 주소입니다.");
  std::string query;
  if (req.get_param_value("response_type") != "code") {
    query = "error=unsupported_response_type";
  } else if (!c.kakao.settings().consent) {
    query = "error=access_denied&error_description=" +
            httplib::detail::encode_query_param("User denied access");
  } else {
    // The code is issued together with its redirect address, and the token route passes the
    // address it receives to exchange_code along with the code.
    query = "code=" + c.kakao.issue_code(redirect_uri);
  }
  // The state goes back on refusals as well as on success, and an empty one is echoed too, since
  // presence is tested and not content. It is encoded again because the parameter was decoded on
  // arrival.
  if (req.has_param("state"))
    query += "&state=" + httplib::detail::encode_query_param(req.get_param_value("state"));
  res.set_redirect(with_query(redirect_uri, query), 302);
}

void token(SimContext& c, const Request& req, Response& res) {
  if (!pass_gate(c, Service::Kakao, "KAKAO_AUTH", req, res)) return;
  const auto form = form_fields(req);
  const std::string grant = first_value(form, "grant_type");
  const std::string client_id = first_value(form, "client_id");
  const std::string secret = first_value(form, "client_secret");
  // Each branch below fills this variant with either an error or the token JSON, so the reply is
  // written in one place at the end. The client secret is not tested here but handed on as
  // received, empty or not.
  KakaoService::TokenAnswer answer;
  if (grant == "authorization_code") {
    const std::string code = first_value(form, "code");
    const std::string redirect_uri = first_value(form, "redirect_uri");
    if (code.empty() || redirect_uri.empty() || client_id.empty())
      answer = KakaoError{400, "invalid_request", "code, redirect_uri and client_id are required",
                          "KOE010"};
    else
      answer = c.kakao.exchange_code(client_id, secret, redirect_uri, code);
  } else if (grant == "refresh_token") {
    const std::string refresh = first_value(form, "refresh_token");
    if (refresh.empty() || client_id.empty())
      answer =
          KakaoError{400, "invalid_request", "refresh_token and client_id are required", "KOE010"};
    else
      answer = c.kakao.refresh(client_id, secret, refresh);
  } else {
    answer =
        KakaoError{400, "unsupported_grant_type", "unsupported grant_type: " + grant, "KOE010"};
  }
  if (const auto* error = std::get_if<KakaoError>(&answer))
    reply_json(res, error->to_json(), error->status);
  else
    reply_json(res, std::get<Json>(answer));
}

void send_to_me(SimContext& c, const Request& req, Response& res) {
  if (!pass_gate(c, Service::Kakao, "KAKAO_API", req, res)) return;
  const auto token = bearer_token(req);
  // A request without a bearer token is treated as one with an unknown token and gets the same
  // 401; only an expired token is told apart, by its message.
  const auto state = token ? c.kakao.check_access(*token) : KakaoService::AccessState::Unknown;
  if (state == KakaoService::AccessState::Expired)
    return reply_json(res, {{"msg", "this access token is already expired"}, {"code", -401}}, 401);
  if (state != KakaoService::AccessState::Valid)
    return reply_json(res, {{"msg", "this access token does not exist"}, {"code", -401}}, 401);

  const auto form = form_fields(req);
  Json tpl;
  try {
    tpl = base::parse_json(first_value(form, "template_object"));
  } catch (const std::exception&) {
    return reply_json(res, {{"msg", "template_object is not valid JSON"}, {"code", -2}}, 400);
  }
  // The tests stop at the first failure, so value() and the lookups run only on an object, and the
  // types of text and link are read only once the keys are known to exist.
  const bool shaped = tpl.is_object() && tpl.value("object_type", "") == "text" &&
                      tpl.contains("text") && tpl["text"].is_string() && tpl.contains("link") &&
                      tpl["link"].is_object();
  if (!shaped)
    return reply_json(
        res, {{"msg", "a text template needs object_type, text and link"}, {"code", -2}}, 400);
  const std::string text = tpl["text"].get<std::string>();
  // Exactly 200 passes and 201 is refused. The length is not in bytes: 200 Hangul syllables take
  // 600 bytes in UTF-8 and still fit. The message spells out the limit, so change it along with
  // the constant.
  if (base::utf8_length(text) > kMaxTextLength)
    return reply_json(res, {{"msg", "text exceeds 200 characters"}, {"code", -2}}, 400);
  // This comes last so that only a message that has passed the token, shape and length checks is
  // offered to the service. It is stamped with real time, not the simulated market time.
  if (!c.kakao.accept({base::format_kst_iso(c.clock.real_now()), text, tpl}))
    return reply_json(res, {{"msg", "daily message quota of the sender exceeded"}, {"code", -532}},
                      400);
  reply_json(res, {{"result_code", 0}});
}

}  // namespace

void add_kakao_routes(httplib::Server& server, SimContext& c) {
  server.Get("/oauth/authorize",
             [&c](const Request& req, Response& res) { authorize(c, req, res); });
  server.Post("/oauth/token", [&c](const Request& req, Response& res) { token(c, req, res); });
  server.Post("/v2/api/talk/memo/default/send",
              [&c](const Request& req, Response& res) { send_to_me(c, req, res); });
}

}  // namespace sim
