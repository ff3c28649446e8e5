/*
 * Turns the token endpoint's answer into a TokenAnswer and writes that into a configuration.
 * Parsing and storing are separate steps, so an unusable body throws before any configuration is
 * touched. The refresh token may be absent: it then stays unset in the TokenAnswer, and the store
 * step leaves the configuration's old one and its expiry alone.
 */
#include "notify/token_answer.hpp"

#include <fmt/format.h>

#include "base/error_texts.hpp"
#include "base/numbers.hpp"
#include "base/token_lifetime.hpp"
#include "notify/config.hpp"
#include "notify/kakao_error.hpp"

namespace notify::detail {
namespace {

constexpr std::string_view kNotJsonText = "카카오 토큰 응답이 올바른 JSON 객체가 아닙니다.";
constexpr std::string_view kNoAccessTokenText = "카카오 토큰 응답에 access_token이 없습니다.";
constexpr std::string_view kNoRefreshTokenText = "카카오 토큰 응답에 refresh_token이 없습니다.";
constexpr std::string_view kBadLifetimeText = "카카오 토큰 응답이 올바르지 않습니다: {}";

// Rethrows a bad number as KakaoError, so callers of the parser meet the same error type as for
// any other unusable answer.
double lifetime(const base::Json& answer, std::string_view key, double fallback) {
  try {
    return base::token_lifetime_member(answer, key, fallback);
  } catch (const base::NumberError& e) {
    throw KakaoError(fmt::format(kBadLifetimeText, e.what()));
  }
}

}  // namespace

TokenAnswer _parse_token_answer(std::string_view body, bool refresh_token_required) {
  base::Json answer;
  try {
    answer = base::parse_json(body);
  } catch (const base::JsonTooDeep&) {
    throw KakaoError(fmt::format(base::kNestedTooDeep, "카카오 토큰 응답", base::kMaxJsonDepth));
  } catch (const std::exception&) {
    // The parser's own text quotes the input, which may hold a token.
    throw KakaoError(std::string(kNotJsonText));
  }
  if (!answer.is_object()) throw KakaoError(std::string(kNotJsonText));

  TokenAnswer out;
  out.access_token = base::text_member(answer, "access_token");
  if (out.access_token.empty()) throw KakaoError(std::string(kNoAccessTokenText));
  out.expires_in = lifetime(answer, "expires_in", kDefaultAccessTokenSeconds);

  // An empty refresh token counts as none, and its lifetime is then not looked at.
  if (std::string refresh = base::text_member(answer, "refresh_token"); !refresh.empty()) {
    out.refresh_token = std::move(refresh);
    out.refresh_token_expires_in =
        lifetime(answer, "refresh_token_expires_in", kDefaultRefreshTokenSeconds);
  } else if (refresh_token_required) {
    throw KakaoError(std::string(kNoRefreshTokenText));
  }
  return out;
}

void _store_token_answer(base::Json& config, const TokenAnswer& answer, double now) {
  config["access_token"] = answer.access_token;
  // Lifetimes become points in time: with now at 1000, an expires_in of 21599 is stored as 22599.
  config["access_token_expires_at"] = now + answer.expires_in;
  if (answer.refresh_token) {
    config["refresh_token"] = *answer.refresh_token;
    config["refresh_token_expires_at"] = now + answer.refresh_token_expires_in;
  }
}

}  // namespace notify::detail
