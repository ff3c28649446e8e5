#include "notify/callback_listener.hpp"

#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>

#include "notify/pkce.hpp"

namespace notify::detail {
namespace {

// Exclusive use of the port. The library's default asks for SO_REUSEPORT on
// Linux, which would let a second listener on the same port share (and take)
// the redirect; SO_REUSEADDR alone still allows an immediate rebind.
void exclusive_port(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
#else
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

void answer(httplib::Response& response, std::string_view text) {
  response.status = 200;
  response.set_content(std::string(text), "text/html; charset=utf-8");
}

}  // namespace

_CallbackHandler::_CallbackHandler(std::string expected_state)
    : expected_state_(std::move(expected_state)) {}

void _CallbackHandler::operator()(const httplib::Request& request, httplib::Response& response) {
  if (!_same_secret(request.get_param_value("state"), expected_state_)) {
    answer(response, LOGIN_FAILED_TEXT);
    return;
  }
  CallbackResult result;
  result.code = request.get_param_value("code");  // the first value when repeated
  if (!result.code.empty()) {
    answer(response, CODE_RECEIVED_TEXT);
  } else {
    // A blank error counts as none: an empty outcome would pass for a code.
    result.error = request.get_param_value("error");
    if (result.error.empty()) result.error = "unknown";
    answer(response, LOGIN_FAILED_TEXT);
  }
  std::lock_guard lock(mutex_);
  if (!code_holder_) {
    code_holder_ = std::move(result);
    arrived_.notify_all();
  }
}

std::optional<CallbackResult> _CallbackHandler::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  arrived_.wait_until(lock, deadline, [&] { return code_holder_.has_value(); });
  return code_holder_;
}

CallbackListener::CallbackListener(int port, std::shared_ptr<_CallbackHandler> handler)
    : handler_(std::move(handler)) {
  Binding v4;
  if (!bind("127.0.0.1", port, v4))
    throw std::runtime_error(fmt::format(
        "로그인 응답을 받을 포트 {}을(를) 열 수 없습니다. 다른 프로그램이 사용 중인지 확인하세요.",
        port));
  bindings_.push_back(std::move(v4));
  Binding v6;
  if (bind("::1", port_, v6)) bindings_.push_back(std::move(v6));
  for (auto& b : bindings_) {
    httplib::Server* server = b.server.get();
    b.thread = std::thread([server] { server->listen_after_bind(); });
  }
  for (auto& b : bindings_)
    // stop() does nothing to a server whose loop has not started yet.
    while (!b.server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

CallbackListener::~CallbackListener() {
  stop();
}

bool CallbackListener::bind(const std::string& host, int port, Binding& binding) {
  auto server = std::make_unique<httplib::Server>();
  server->set_socket_options(exclusive_port);
  // One request per connection, and short waits on idle ones (browsers open
  // spare connections), so stopping never waits long for a worker.
  server->set_keep_alive_max_count(1);
  server->set_keep_alive_timeout(1);
  server->set_read_timeout(2, 0);
  server->set_write_timeout(2, 0);
  server->set_payload_max_length(64 * 1024);
  server->new_task_queue = [] { return new httplib::ThreadPool(2); };
  auto handler = handler_;
  server->Get(
      std::string(CALLBACK_PATH),
      [handler](const httplib::Request& req, httplib::Response& res) { (*handler)(req, res); });
  if (port == 0) {
    const int chosen = server->bind_to_any_port(host);
    if (chosen <= 0) return false;
    port_ = chosen;
  } else {
    if (!server->bind_to_port(host, port)) return false;
    port_ = port;
  }
  binding.server = std::move(server);
  return true;
}

void CallbackListener::stop() {
  for (auto& b : bindings_) b.server->stop();
  for (auto& b : bindings_)
    if (b.thread.joinable()) b.thread.join();
  bindings_.clear();
}

}  // namespace notify::detail
