#pragma once
// The local listener that receives Kakao's redirect after the user logs in:
// loopback only, one path, and the first real outcome kept.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace notify::detail {

inline constexpr std::string_view kCallbackPath = "/oauth";
inline constexpr std::string_view kCodeReceivedText =
    "카카오 로그인이 완료되었습니다. 이 창은 닫으셔도 됩니다.";
inline constexpr std::string_view kLoginFailedText =
    "로그인에 실패했습니다. 창을 닫고 다시 시도해주세요.";

// What the redirect brought: a code, or an error ("unknown" when it named none).
struct CallbackResult {
  std::string code;
  std::string error;
};

// Answers GET /oauth. A request counts only when it returns the `state` this
// authorization sent; the first one that counts is kept, so a later page-icon
// request or reload cannot replace a received code.
class _CallbackHandler {
 public:
  explicit _CallbackHandler(std::string expected_state);

  void operator()(const httplib::Request& request, httplib::Response& response);

  // The outcome once one has arrived, waiting at most until `deadline`.
  std::optional<CallbackResult> wait_until(std::chrono::steady_clock::time_point deadline);

 private:
  const std::string expected_state_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::optional<CallbackResult> code_holder_;
};

// Whole time a connection has, from its accept to the end of its request
// headers. A redirect arrives in one piece; a client that trickles is closed.
inline constexpr std::chrono::milliseconds kCallbackRequestDeadline{5000};

// Serves the handler on 127.0.0.1:`port` and, where the system has it, on
// [::1]:`port` (browsers may resolve the loopback name to either). Port 0 picks
// a free one. Throws std::runtime_error when the IPv4 port cannot be bound.
// One thread waits on every connection at once, so no number of slow or idle
// connections (browsers open spare ones) can keep the real redirect waiting;
// each gets `request_deadline` for its whole request, and beyond
// kMaxCallbackConnections the oldest is dropped. Stopping (or destruction)
// closes the sockets and joins the thread within a fraction of a second.
class CallbackListener {
 public:
  CallbackListener(int port, std::shared_ptr<_CallbackHandler> handler,
                   std::chrono::milliseconds request_deadline = kCallbackRequestDeadline);
  ~CallbackListener();
  CallbackListener(const CallbackListener&) = delete;
  CallbackListener& operator=(const CallbackListener&) = delete;

  int port() const { return port_; }
  void stop();

 private:
  struct Connection;
  void serve();
  // The answer to a request whose head (request line and headers) is `head`.
  std::string respond(const std::string& head) const;

  std::shared_ptr<_CallbackHandler> handler_;
  std::chrono::milliseconds request_deadline_;
  std::vector<std::intptr_t> listeners_;  // listening sockets
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  int port_ = 0;
};

inline constexpr std::size_t kMaxCallbackConnections = 32;

}  // namespace notify::detail
