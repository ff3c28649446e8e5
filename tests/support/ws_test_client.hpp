#pragma once
// A small WebSocket client for tests, over plain ws:// to a loopback server:
// connect with a bearer token, send text frames, wait for the next one with a
// time limit. Every call returns on the calling thread; nothing runs between
// calls except that frames that have arrived are kept for the next receive().
//
//   test_support::WsTestClient ws(simulator.stream_url(), token);
//   ws.send(R"([{"id":"a"},{"type":"trade:kr","codes":["005930"]}])");
//   auto ack = ws.receive(std::chrono::seconds(2));  // nullopt: none in time
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace test_support {

// The server answered the upgrade request with another status.
struct WsHandshakeRefused : std::runtime_error {
  WsHandshakeRefused(int status, std::string body)
      : std::runtime_error("handshake refused with HTTP " + std::to_string(status)),
        status(status),
        body(std::move(body)) {}
  int status;
  std::string body;
};

class WsTestClient {
 public:
  // `url`: ws://host:port/path. An empty token sends no Authorization header.
  // Throws WsHandshakeRefused, or std::runtime_error when it cannot connect.
  WsTestClient(const std::string& url, const std::string& bearer_token);
  ~WsTestClient();
  WsTestClient(const WsTestClient&) = delete;
  WsTestClient& operator=(const WsTestClient&) = delete;

  void send(const std::string& text);
  // The next text frame, or nullopt when none came within `within` or the
  // connection has ended.
  std::optional<std::string> receive(std::chrono::milliseconds within);
  // Whether the server has closed the connection (seen by receive()).
  bool closed() const;
  // The close frame's code and reason, once closed (0 when the socket just ended).
  int close_code() const;
  std::string close_reason() const;
  // Waits up to `within` for the server's close, dropping frames meanwhile.
  bool wait_closed(std::chrono::milliseconds within);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace test_support
