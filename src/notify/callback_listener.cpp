/*
 * Receives a login redirect on the loopback interface and hands its outcome to a waiting thread.
 * The constructor opens the listening sockets and starts serve(), which polls listeners and
 * connections together, gathers bytes until a blank line ends the headers, and passes that head to
 * respond(). There the request line becomes an httplib request for the handler, which checks the
 * state and keeps the first outcome under its mutex. Meanwhile another thread can block in the
 * handler's wait_until(). The serving thread uses the sockets without a lock, so stop() joins it
 * before closing the listeners.
 */
#include "notify/callback_listener.hpp"

#include <algorithm>
#include <cstring>
#include <deque>
#include <stdexcept>

#include <fmt/format.h>
#include <httplib.h>  // the platform's sockets (and Winsock's start-up on Windows)
#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#endif

#include "notify/pkce.hpp"

namespace notify::detail {
namespace {

// Compared only after a read, so a buffer may reach 16384 + 4096 bytes before its client gets a
// 400.
constexpr std::size_t kMaxRequestBytes = 16 * 1024;
constexpr int kPollMilliseconds = 50;  // how soon a stop is seen

using Clock = std::chrono::steady_clock;

// A failed login is answered with 200 too; the outcome itself travels only through the handler's
// stored result.
void answer(httplib::Response& response, std::string_view text) {
  response.status = 200;
  response.set_content(std::string(text), "text/html; charset=utf-8");
}

// The header keeps sockets as std::intptr_t and so needs no platform socket header; this restores
// the native type.
socket_t as_socket(std::intptr_t s) {
  return static_cast<socket_t>(s);
}

int poll_sockets(pollfd* fds, std::size_t count, int milliseconds) {
#ifdef _WIN32
  return WSAPoll(fds, static_cast<ULONG>(count), milliseconds);
#else
  return ::poll(fds, static_cast<nfds_t>(count), milliseconds);
#endif
}

void close_socket(socket_t s) {
#ifdef _WIN32
  closesocket(s);
#else
  ::close(s);
#endif
}

// Listeners need this so that the accept loop ends once the queue is empty, and connections so
// that a slow peer cannot block the one serving thread.
bool set_nonblocking(socket_t s) {
#ifdef _WIN32
  u_long yes = 1;
  return ioctlsocket(s, FIONBIO, &yes) == 0;
#else
  const int flags = fcntl(s, F_GETFL, 0);
  return flags >= 0 && fcntl(s, F_SETFL, flags | O_NONBLOCK) == 0;
#endif
}

// Exclusive use of the port: a second listener on it must fail rather than
// share (and take) the redirect; SO_REUSEADDR alone still allows an
// immediate rebind after a stop.
void exclusive_port(socket_t sock) {
  int yes = 1;
#ifdef _WIN32
  setsockopt(sock, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes),
             sizeof yes);
#else
  setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
#endif
}

// A listening socket on host:port (port 0: any free one, written back).
std::optional<socket_t> listen_on(bool v6, int& port) {
  const socket_t sock = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
  if (sock == INVALID_SOCKET) return std::nullopt;
  exclusive_port(sock);
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (v6) {
    // Keeps this socket to IPv6 alone; IPv4 has its own listener on the same port number.
    int only = 1;
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only), sizeof only);
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_addr = in6addr_loopback;
    a->sin6_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    len = sizeof *a;
  }
  // On a failed step the socket is closed here, because the caller gets an empty optional and has
  // nothing to close.
  if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(sock, 16) != 0 ||
      !set_nonblocking(sock)) {
    close_socket(sock);
    return std::nullopt;
  }
  // The system chose the number during bind; writing it back lets the IPv6 listener ask for the
  // same one.
  if (port == 0) {
    socklen_t got = sizeof addr;
    if (::getsockname(sock, reinterpret_cast<sockaddr*>(&addr), &got) != 0) {
      close_socket(sock);
      return std::nullopt;
    }
    port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                    : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }
  return sock;
}

// The bytes of an answer with `status`, closing the connection.
std::string http_answer(int status, const std::string& content_type, const std::string& body) {
  const char* reason = status == 200 ? "OK" : status == 404 ? "Not Found" : "Bad Request";
  // Content-Length counts bytes, which is what body.size() gives for the UTF-8 Korean pages.
  std::string head = fmt::format("HTTP/1.1 {} {}\r\nContent-Length: {}\r\nConnection: close\r\n",
                                 status, reason, body.size());
  if (!content_type.empty()) head += "Content-Type: " + content_type + "\r\n";
  return head + "\r\n" + body;
}

// Sends the whole answer (a few hundred bytes) within `deadline`.
void send_all(socket_t sock, const std::string& bytes, Clock::time_point deadline) {
  // A non-blocking send may take only part of the bytes, so this marks where the next one goes on.
  std::size_t done = 0;
  while (done < bytes.size() && Clock::now() < deadline) {
#ifdef _WIN32
    const int n = ::send(sock, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
#else
    // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE, which ends the
    // process by default.
    const auto n = ::send(sock, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
#endif
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    // Nothing was taken: waits up to 50 ms for room, then the loop looks at the deadline again.
    pollfd p{sock, POLLOUT, 0};
    if (poll_sockets(&p, 1, kPollMilliseconds) < 0) return;
  }
}

}  // namespace

_CallbackHandler::_CallbackHandler(std::string expected_state)
    : expected_state_(std::move(expected_state)) {}

void _CallbackHandler::operator()(const httplib::Request& request, httplib::Response& response) {
  // A missing state reads as an empty text and is refused like a wrong one. Nothing is stored, so
  // the wait goes on for the real redirect.
  if (!_same_secret(request.get_param_value("state"), expected_state_)) {
    answer(response, kLoginFailedText);
    return;
  }
  CallbackResult result;
  result.code = request.get_param_value("code");  // the first value when repeated
  if (!result.code.empty()) {
    answer(response, kCodeReceivedText);
  } else {
    // A blank error counts as none: an empty outcome would pass for a code.
    result.error = request.get_param_value("error");
    if (result.error.empty()) result.error = "unknown";
    answer(response, kLoginFailedText);
  }
  // Check and store share one lock with wait_until(); a later outcome still gets its page but is
  // dropped.
  std::lock_guard lock(mutex_);
  if (!code_holder_) {
    code_holder_ = std::move(result);
    arrived_.notify_all();
  }
}

std::optional<CallbackResult> _CallbackHandler::wait_until(
    std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  // The predicate returns at once for an outcome stored before the wait began and ignores spurious
  // wake-ups. On a time-out the holder is still empty, so the caller gets nullopt.
  arrived_.wait_until(lock, deadline, [&] { return code_holder_.has_value(); });
  return code_holder_;
}

// One accepted client with the bytes read so far. It has no destructor that closes the socket, so
// serve() must close it explicitly whenever it drops an entry.
struct CallbackListener::Connection {
  socket_t sock;
  Clock::time_point deadline;
  std::string received;
};

CallbackListener::CallbackListener(int port, std::shared_ptr<_CallbackHandler> handler,
                                   std::chrono::milliseconds request_deadline)
    : handler_(std::move(handler)), request_deadline_(request_deadline) {
  // Replaces a port of 0 by the number chosen, which the IPv6 attempt below then reuses.
  const auto v4 = listen_on(false, port);
  if (!v4)
    throw std::runtime_error(fmt::format(
        "로그인 응답을 받을 포트 {}을(를) 열 수 없습니다. 다른 프로그램이 사용 중인지 확인하세요.",
        port));
  port_ = port;
  listeners_.push_back(static_cast<std::intptr_t>(*v4));
  if (const auto v6 = listen_on(true, port)) listeners_.push_back(static_cast<std::intptr_t>(*v6));
  // Started last, since serve() reads listeners_ without a lock.
  thread_ = std::thread([this] { serve(); });
}

CallbackListener::~CallbackListener() {
  stop();
}

void CallbackListener::serve() {
  std::deque<Connection> connections;  // oldest first
  std::vector<pollfd> fds;
  char buffer[4096];
  while (!stopping_.load()) {
    fds.clear();
    // Listeners come first, so connection i sits at listeners_.size() + i: with two listeners,
    // connection 0 is fds[2]. Both loops below rely on this order.
    for (const auto l : listeners_) fds.push_back({as_socket(l), POLLIN, 0});
    for (const auto& c : connections) fds.push_back({c.sock, POLLIN, 0});
    // An idle round ends after 50 ms, so the stop flag and the connection deadlines are still
    // looked at when no traffic comes.
    if (poll_sockets(fds.data(), fds.size(), kPollMilliseconds) < 0) continue;
    const auto now = Clock::now();

    // Reads first, so that the index of fds still matches `connections`.
    std::vector<bool> finished(connections.size(), false);
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      const short got = fds[listeners_.size() + i].revents;
      // Readable data is taken before a hang-up is considered, as a peer may have closed after
      // sending its request.
      if (got & POLLIN) {
        const auto n = ::recv(c.sock, buffer, sizeof buffer, 0);
        if (n <= 0) {
          finished[i] = true;
          continue;
        }
        c.received.append(buffer, static_cast<std::size_t>(n));
      } else if (got & (POLLERR | POLLHUP | POLLNVAL)) {
        finished[i] = true;
        continue;
      }
      // Searches everything received so far, so an end mark split across two reads is found.
      const auto end = c.received.find("\r\n\r\n");
      if (end != std::string::npos) {
        send_all(c.sock, respond(c.received.substr(0, end)), now + std::chrono::seconds(1));
        finished[i] = true;
      } else if (c.received.size() > kMaxRequestBytes) {
        send_all(c.sock, http_answer(400, "", ""), now + std::chrono::seconds(1));
        finished[i] = true;
      } else if (now >= c.deadline) {
        finished[i] = true;  // a trickling client gets no answer
      }
    }
    // Order is kept here, so the front stays the oldest connection, the one dropped when the limit
    // is reached.
    std::deque<Connection> kept;
    for (std::size_t i = 0; i < connections.size(); ++i) {
      if (finished[i])
        close_socket(connections[i].sock);
      else
        kept.push_back(std::move(connections[i]));
    }
    connections = std::move(kept);

    // Accepting comes after the clean-up, so places freed in this round count before an open
    // connection is dropped.
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      // Empties the whole queue; the non-blocking listener then returns INVALID_SOCKET.
      for (;;) {
        const socket_t sock = ::accept(as_socket(listeners_[i]), nullptr, nullptr);
        if (sock == INVALID_SOCKET) break;
        if (!set_nonblocking(sock)) {
          close_socket(sock);
          continue;
        }
        if (connections.size() >= kMaxCallbackConnections) {
          close_socket(connections.front().sock);
          connections.pop_front();
        }
        connections.push_back({sock, now + request_deadline_, {}});
      }
    }
  }
  for (auto& c : connections) close_socket(c.sock);
}

std::string CallbackListener::respond(const std::string& head) const {
  // "GET /oauth?code=...&state=... HTTP/1.1", then the headers, which are not needed.
  const std::string line = head.substr(0, head.find("\r\n"));
  // For "GET /oauth?code=a&state=b HTTP/1.1" the spaces are at 3 and 25, so the target is the 21
  // characters between them and its question mark is at 6.
  const auto first = line.find(' ');
  const auto second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos) return http_answer(400, "", "");
  const std::string method = line.substr(0, first);
  const std::string target = line.substr(first + 1, second - first - 1);
  const auto question = target.find('?');
  httplib::Request request;
  request.method = method;
  // Without a question mark, npos makes substr keep the whole target.
  request.path = target.substr(0, question);
  // Other requests, such as one for a page icon, end here and do not reach the handler.
  if (method != "GET" || request.path != kCallbackPath) return http_answer(404, "", "");
  if (question != std::string::npos)
    httplib::detail::parse_query_text(target.substr(question + 1), request.params);
  httplib::Response response;
  (*handler_)(request, response);
  const auto type = response.headers.find("Content-Type");
  return http_answer(response.status, type == response.headers.end() ? "" : type->second,
                     response.body);
}

void CallbackListener::stop() {
  // The flag is read only at the top of the loop, so an answer already being sent is finished
  // before the join returns.
  stopping_.store(true);
  // A second call, such as the destructor's after an explicit stop, finds no joinable thread and
  // no listeners, and does nothing more.
  if (thread_.joinable()) thread_.join();
  for (const auto l : listeners_) close_socket(as_socket(l));
  listeners_.clear();
}

}  // namespace notify::detail
