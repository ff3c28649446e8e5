#include "notify/token.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "base/endpoints.hpp"
#include "base/http_client.hpp"
#include "base/json_file.hpp"
#include "base/numbers.hpp"
#include "base/secret_text.hpp"
#include "notify/clock.hpp"
#include "notify/config.hpp"
#include "notify/kakao_error.hpp"
#include "notify/kakao_http.hpp"
#include "notify/token_answer.hpp"

namespace notify {
namespace {

constexpr std::string_view kNoRestKeyText =
    "카카오 REST API 키(rest_api_key)가 설정되지 않았습니다.";

bool is_code_like(const std::string& text) {
  return !text.empty() && text.size() <= 64 && std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
  });
}

// Kakao's short error code from a refusal ("KOE322", "invalid_grant"), when
// the body carries one; the rest of the body is not repeated.
std::string kakao_error_code(const std::string& body) {
  const auto answer = base::try_parse_json(body);
  if (!answer) return {};
  for (const char* member : {"error_code", "error"}) {
    const std::string code = base::text_member(*answer, member);
    if (is_code_like(code)) return code;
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

// Another program writing the shared copy replaces it by rename or rewrites it
// in a few milliseconds; a few short retries see the finished file.
constexpr int kWholeReadAttempts = 5;
constexpr std::chrono::milliseconds kWholeReadPause{40};

// Renewed tokens that could not be written, on top of the configuration they
// were renewed from. Guarded by renewal_mutex().
struct TokensInMemory {
  base::Json config;         // the whole configuration with the new tokens
  std::string renewed_from;  // the refresh token the file held then
};
std::optional<TokensInMemory> g_in_memory;

// The configuration as a whole object, or absent when the shared copy exists
// but does not read as one. A missing shared copy reads as load() does.
// Caller holds the file's lock.
std::optional<base::Json> read_whole_config() {
  const auto path = config_file().shared_path();
  for (int attempt = 0; attempt < kWholeReadAttempts; ++attempt) {
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return config_file().load();
    auto value = base::read_json_file(path);
    if (value && value->is_object()) return value;
    if (attempt + 1 < kWholeReadAttempts) std::this_thread::sleep_for(kWholeReadPause);
  }
  return std::nullopt;
}

const std::vector<const char*>& token_keys() {
  static const std::vector<const char*> keys{"access_token", "access_token_expires_at",
                                             "refresh_token", "refresh_token_expires_at"};
  return keys;
}

// Writes tokens kept in memory into a file that reads whole again, unless the
// file was linked anew meanwhile (its tokens are then newer). Gives the
// configuration to use. Caller holds renewal_mutex() and the file's lock.
base::Json settle_tokens_in_memory(base::Json whole) {
  if (!g_in_memory) return whole;
  if (base::text_member(whole, "refresh_token") != g_in_memory->renewed_from) {
    g_in_memory.reset();
    return whole;
  }
  for (const char* key : token_keys())
    if (g_in_memory->config.contains(key)) whole[key] = g_in_memory->config[key];
  try {
    config_file().save(whole);
    g_in_memory.reset();
  } catch (const std::exception&) {
    // Still in memory; the next use tries again.
  }
  return whole;
}

}  // namespace

std::string TOKEN_URL() {
  return base::endpoints().kakao_auth_base + "/oauth/token";
}

namespace detail {

ValidToken _ensure_valid_token() {
  std::lock_guard lock(renewal_mutex());
  base::Json config;
  {
    // Not held over the renewal's request, which may take its whole time-out.
    std::lock_guard file_lock(config_file().mutex());
    if (auto whole = read_whole_config())
      config = settle_tokens_in_memory(std::move(*whole));
    else if (g_in_memory)
      config = g_in_memory->config;
    else
      throw KakaoError(std::string(kUnreadableConfigText));
  }
  if (base::text_member(config, "refresh_token").empty())
    throw KakaoError(std::string(kNotLinkedText));
  if (detail::clock().now_epoch_seconds() > stored_expiry(config) - kRenewMarginSeconds ||
      base::text_member(config, "access_token").empty())
    config = _refresh_access_token(config);
  return {base::text_member(config, "access_token"),
          g_in_memory ? std::string(kTokensInMemoryText) : std::string()};
}

base::Json _refresh_access_token(const base::Json& config) {
  const std::string key = base::text_member(config, "rest_api_key");
  const std::string refresh_token = base::text_member(config, "refresh_token");
  const std::string secret = base::text_member(config, "client_secret");
  if (key.empty()) throw KakaoError(std::string(kNoRestKeyText));
  if (refresh_token.empty()) throw KakaoError(std::string(kNotLinkedText));

  base::Params form{
      {"grant_type", "refresh_token"}, {"client_id", key}, {"refresh_token", refresh_token}};
  if (!secret.empty()) form.emplace_back("client_secret", secret);
  const base::HttpResponse response =
      base::HttpClient::post_form(TOKEN_URL(), form, _kakao_request_options());
  if (response.status >= 400) {
    std::string text = base::safe_answer_text(refusal_text(response.status, response.body),
                                              {refresh_token, secret, key});
    // 400 and 401 refuse the grant or the client: the stored link is no good.
    if (response.status == 400 || response.status == 401) throw KakaoLinkRefused(text);
    throw KakaoError(text);
  }

  const TokenAnswer answer = _parse_token_answer(response.body, false);
  const double now = detail::clock().now_epoch_seconds();
  std::lock_guard file_lock(config_file().mutex());
  if (auto whole = read_whole_config()) {
    _store_token_answer(*whole, answer, now);
    config_file().save(*whole);
    g_in_memory.reset();
    return *whole;
  }
  base::Json kept = config;
  _store_token_answer(kept, answer, now);
  g_in_memory = TokensInMemory{kept, g_in_memory ? g_in_memory->renewed_from : refresh_token};
  return kept;
}

void _mark_access_token_refused(std::string_view access_token) {
  std::lock_guard lock(renewal_mutex());
  std::lock_guard file_lock(config_file().mutex());
  if (g_in_memory && base::text_member(g_in_memory->config, "access_token") == access_token)
    g_in_memory->config["access_token_expires_at"] = 0.0;
  auto whole = read_whole_config();
  if (!whole || base::text_member(*whole, "access_token") != access_token) return;
  (*whole)["access_token_expires_at"] = 0.0;
  try {
    config_file().save(*whole);
  } catch (const std::exception&) {
  }
}

void _clear_tokens_in_memory() {
  std::lock_guard lock(renewal_mutex());
  g_in_memory.reset();
}

}  // namespace detail

}  // namespace notify
