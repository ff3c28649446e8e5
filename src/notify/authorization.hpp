#pragma once
// The first-time authorization: the user logs in to Kakao in the browser, Kakao
// redirects back to a local listener with a code, and the code is exchanged
// for the tokens the notifier then renews on its own.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace notify {

inline constexpr int REDIRECT_PORT = 8878;
// Registered by the user, exactly so, as a redirect address of their Kakao
// application; other programs of the maker use other ports.
inline constexpr std::string_view REDIRECT_URI = "http://localhost:8878/oauth";
inline constexpr std::string_view SCOPE = "talk_message";

// The authorization page on the Kakao authorization server.
std::string AUTHORIZE_URL();

inline constexpr std::string_view kNoKeyText =
    "REST API 키가 설정되지 않았습니다. setup_rest_api_key()를 먼저 호출하세요.";
inline constexpr std::string_view kSetupTimeoutText = "로그인 대기 시간이 초과되었습니다.";
inline constexpr std::string_view kSetupDoneText = "카카오 연동이 완료되었습니다.";

// Opens an address in the user's web browser; whether it opened is not checked.
using OpenBrowser = std::function<void(const std::string& url)>;

inline constexpr std::chrono::seconds kDefaultSetupTimeout{120};

// Blocks for the whole wait (at most `timeout`) and the code exchange. Gives
// (false, reason) for no key, a time-out, a refused login or a refused
// exchange, and (true, "카카오 연동이 완료되었습니다.") once the tokens are stored.
// Throws when port 8878 cannot be bound (before any browser is opened), when
// the exchange cannot reach the server, when its answer is unusable, and when
// the file cannot be written; the file is then unchanged.
std::pair<bool, std::string> first_time_setup(
    const OpenBrowser& open_browser, std::chrono::milliseconds timeout = kDefaultSetupTimeout);

namespace detail {

// REDIRECT_URI for another port (tests listen on a free one).
std::string _redirect_uri(int port);

// AUTHORIZE_URL with client_id, redirect_uri, response_type, scope, state and
// the S256 code challenge.
std::string _authorize_address(std::string_view rest_api_key, std::string_view redirect_uri,
                               std::string_view state, std::string_view code_challenge);

// first_time_setup listening on `port` (0: any free port).
std::pair<bool, std::string> _first_time_setup(const OpenBrowser& open_browser,
                                               std::chrono::milliseconds timeout, int port);

}  // namespace detail

}  // namespace notify
