/*
 * Carries one GET from token to parsed JSON. _get() takes an answer from the installed source or
 * from _send(), shows it to the observer, then turns error statuses and unreadable bodies into
 * ApiError; _unwrap() gives the parsed body one shape. The repeat after a 401 goes through _send()
 * too, so it takes its own place in the budget.
 */
#include "market/request.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/endpoints.hpp"
#include "base/error_texts.hpp"
#include "base/secret_text.hpp"
#include "market/access_token.hpp"
#include "market/api_error.hpp"
#include "market/client_hooks.hpp"
#include "market/pacing.hpp"
#include "market/rate_group.hpp"

namespace market::detail {
namespace {

// A missing or null member gives an empty text, and one that is not a string is written as JSON,
// so a numeric code can still be shown.
std::string text_member(const base::Json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return {};
  return it->is_string() ? it->get<std::string>() : base::dump_json(*it, -1);
}

}  // namespace

std::string API_BASE() {
  return base::endpoints().api_base;
}

base::Params _headers(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

// A body that does not parse or has no error object leaves just the status. Each separator comes
// with its part: a message without a code gives "HTTP 500: message".
std::string _status_error(const base::HttpResponse& response) {
  std::string code, message;
  const auto body = base::try_parse_json(response.body);
  if (body && body->is_object() && body->contains("error") && (*body)["error"].is_object()) {
    code = text_member((*body)["error"], "code");
    message = text_member((*body)["error"], "message");
  }
  std::string out = fmt::format("HTTP {}", response.status);
  if (!code.empty()) out += " " + code;
  if (!message.empty()) out += ": " + message;
  return out;
}

namespace {

base::HttpResponse _send(const std::string& path, const base::Params& query,
                         const std::string& token) {
  base::RequestOptions options;
  options.headers = _headers(token);
  options.timeout = request_timeout();
  // Waits for a place before the request goes out. If get() throws, the ticket's destructor gives
  // the place back.
  PaceTicket ticket(_rate_group_of(path));
  base::HttpResponse response = base::HttpClient::get(API_BASE() + path, query, options);
  ticket.answered(response);
  return response;
}

}  // namespace

base::Json _get(const std::string& path, const base::Params& query) {
  // Started before the token and pacing steps, so the time given to the observer includes waiting
  // and a repeated send.
  const auto began = std::chrono::steady_clock::now();
  std::string token;
  base::HttpResponse response;
  if (const auto source = answer_source()) {
    response = (*source)(path, query);  // a recorded answer: no token, no pacing
  } else {
    token = _get_access_token();
    response = _send(path, query, token);
    if (response.status == 401) {
      // Refused: revoked by a token issued since (by another of the user's
      // programs, which shares it), or expired early. Sent once more with the
      // shared token or, when that is the refused one, a new one.
      _token_cache().invalidate(token);
      token = _get_access_token();
      response = _send(path, query, token);
      // A second refusal is not retried: the token is forgotten for later requests and the 401
      // becomes an ApiError below.
      if (response.status == 401) _token_cache().invalidate(token);
    }
  }
  // Runs before the status check, so error answers are observed too. After a repeat it sees the
  // last answer only, and nothing when _send() threw.
  if (const auto observer = answer_observer())
    (*observer)(path, query, response,
                std::chrono::duration_cast<std::chrono::microseconds>(
                    std::chrono::steady_clock::now() - began));
  if (response.status >= 400)
    throw ApiError(base::safe_answer_text(_status_error(response), {token}),
                   failure_of_status(response.status));
  try {
    return base::parse_json(response.body);
  } catch (const base::JsonTooDeep&) {
    throw ApiError(
        fmt::format(base::kNestedTooDeep, fmt::format("시세 응답({})", path), base::kMaxJsonDepth));
  } catch (const std::exception&) {
    throw ApiError(fmt::format("시세 응답이 JSON이 아닙니다 (HTTP {})", response.status));
  }
}

// {"result": [1, 2]} gives {"items": [1, 2]}, {"result": 5} gives {"value": 5}, and an object
// without "result" stays as it is. The outcome is an object in every case, which
// _items_or_records() relies on for its lookups by name.
base::Json _unwrap(const base::Json& body) {
  const auto shaped = [](const base::Json& payload) -> base::Json {
    if (payload.is_object()) return payload;
    if (payload.is_array()) return {{"items", payload}};
    return {{"value", payload}};
  };
  if (body.is_object()) {
    const auto result = body.find("result");
    return shaped(result != body.end() ? *result : body);
  }
  return shaped(body);
}

}  // namespace market::detail
