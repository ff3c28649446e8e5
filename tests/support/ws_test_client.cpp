// The tests' only file that includes Beast and Asio.
#include "ws_test_client.hpp"

#include <deque>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace test_support {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Handlers run only inside run_until, on the caller's thread, so these fields need no lock. The
// context is declared first so that it outlives the stream built on it.
struct WsTestClient::Impl {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  beast::flat_buffer buffer;
  std::deque<std::string> inbox;
  bool ended = false;

  // Keeps one read pending, so frames are taken whenever the context runs.
  void read_next() {
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      // A normal close arrives here as an error too. No further read is started after it.
      if (ec) {
        ended = true;
        return;
      }
      inbox.push_back(beast::buffers_to_string(buffer.data()));
      // async_read appends to the buffer, so without this the next message would begin with the
      // text of this one.
      buffer.consume(buffer.size());
      read_next();
    });
  }

  // Runs the context until `done` or the deadline.
  template <class Done>
  void run_until(Done done, std::chrono::steady_clock::time_point deadline) {
    while (!done()) {
      // A context that ran out of work stays stopped and would run nothing more until restarted.
      if (io.stopped()) io.restart();
      // One handler at a time, so `done` is checked after each and the loop ends as soon as the
      // awaited event has happened.
      if (io.run_one_until(deadline) == 0 && std::chrono::steady_clock::now() >= deadline) break;
    }
  }
};

namespace {

struct Address {
  std::string host, port, target;
};

Address parse_ws_url(const std::string& url) {
  constexpr std::string_view kScheme = "ws://";
  if (url.compare(0, kScheme.size(), kScheme) != 0)
    throw std::runtime_error("a ws:// address is expected: " + url);
  const std::string rest = url.substr(kScheme.size());
  const auto slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  const auto colon = authority.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("a port is expected: " + url);
  return {authority.substr(0, colon), authority.substr(colon + 1),
          slash == std::string::npos ? "/" : rest.substr(slash)};
}

}  // namespace

WsTestClient::WsTestClient(const std::string& url, const std::string& bearer_token)
    : impl_(std::make_unique<Impl>()) {
  const Address a = parse_ws_url(url);
  tcp::resolver resolver(impl_->io);
  // Blocks until connected; a failure throws boost's system_error, which is a std::runtime_error.
  beast::get_lowest_layer(impl_->ws).connect(resolver.resolve(a.host, a.port));
  // Must be set before the handshake, which applies it while building the upgrade request.
  impl_->ws.set_option(
      websocket::stream_base::decorator([bearer_token](websocket::request_type& req) {
        if (!bearer_token.empty()) req.set(http::field::authorization, "Bearer " + bearer_token);
      }));
  // The asynchronous handshake keeps the server's answer when it declines.
  websocket::response_type response;
  beast::error_code ec;
  bool done = false;
  impl_->ws.async_handshake(response, a.host + ":" + a.port, a.target, [&](beast::error_code e) {
    ec = e;
    done = true;
  });
  impl_->run_until([&] { return done; },
                   std::chrono::steady_clock::now() + std::chrono::seconds(10));
  if (!done) throw std::runtime_error("websocket handshake: no answer");
  // Told apart from other errors because here the server did answer in HTTP: a 401, say, reaches
  // the test as status 401 with its body.
  if (ec == websocket::error::upgrade_declined)
    throw WsHandshakeRefused(static_cast<int>(response.result_int()), response.body());
  if (ec) throw std::runtime_error("websocket handshake: " + ec.message());
  // Started only once the handshake has succeeded; from here on a read is pending until the
  // connection ends.
  impl_->read_next();
}

WsTestClient::~WsTestClient() {
  beast::error_code ignored;
  // Closes the socket directly, without sending a close frame.
  beast::get_lowest_layer(impl_->ws).socket().close(ignored);
}

void WsTestClient::send(const std::string& text) {
  bool done = false;
  beast::error_code result;
  impl_->ws.text(true);
  // The buffer refers to `text` without copying it, so the call waits for the write to finish.
  // Frames that arrive meanwhile go to the inbox through the pending read.
  impl_->ws.async_write(asio::buffer(text), [&](beast::error_code ec, std::size_t) {
    result = ec;
    done = true;
  });
  impl_->run_until([&] { return done; },
                   std::chrono::steady_clock::now() + std::chrono::seconds(5));
  if (!done) throw std::runtime_error("websocket write did not finish");
  if (result) throw std::runtime_error("websocket write: " + result.message());
}

std::optional<std::string> WsTestClient::receive(std::chrono::milliseconds within) {
  impl_->run_until([&] { return !impl_->inbox.empty() || impl_->ended; },
                   std::chrono::steady_clock::now() + within);
  // Tests the inbox rather than `ended`, so frames received before a close are still handed out
  // after it.
  if (impl_->inbox.empty()) return std::nullopt;
  std::string text = std::move(impl_->inbox.front());
  impl_->inbox.pop_front();
  return text;
}

bool WsTestClient::closed() const {
  // With two frames unread when the server closes, this stays false until both have been taken.
  return impl_->ended && impl_->inbox.empty();
}

int WsTestClient::close_code() const {
  return impl_->ended ? static_cast<int>(impl_->ws.reason().code) : 0;
}

std::string WsTestClient::close_reason() const {
  return impl_->ended ? std::string(impl_->ws.reason().reason.c_str()) : std::string();
}

bool WsTestClient::wait_closed(std::chrono::milliseconds within) {
  impl_->run_until([&] { return impl_->ended; }, std::chrono::steady_clock::now() + within);
  // Also happens on a time-out, so frames that came during the wait are gone even when the result
  // is false.
  impl_->inbox.clear();
  return impl_->ended;
}

}  // namespace test_support
