// The one file of the client that includes the WebSocket library (it is slow
// to compile): everything about the wire that needs no socket is in
// stream_frames.cpp.
#include "market/stream_client.hpp"

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "base/endpoints.hpp"
#include "base/stop_event.hpp"
#include "market/access_token.hpp"
#include "market/token_cache.hpp"

#if defined(MORU_WITH_STREAM)
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#endif

namespace market {

// Gives an empty string for no rejections, so that frame() passes an empty detail to set_status()
// and a clean acknowledgement clears an earlier reason. At most kMostRejectionsNamed entries are
// spelled out as target(code): with seven rejected, five are named, joined by commas, and the
// suffix counts the other two.
std::string stream_rejected_text(const std::vector<StreamRejection>& rejected) {
  if (rejected.empty()) return {};
  std::string named;
  for (std::size_t i = 0; i < rejected.size() && i < kMostRejectionsNamed; ++i) {
    if (i > 0) named += ", ";
    named += rejected[i].target;
    named += '(';
    named += rejected[i].code;
    named += ')';
  }
  if (rejected.size() > kMostRejectionsNamed)
    named += fmt::format(kStreamMoreRejectedText, rejected.size() - kMostRejectionsNamed);
  return fmt::format(kStreamRejectedText, named);
}

#if defined(MORU_WITH_STREAM)

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using Steady = std::chrono::steady_clock;
using PlainSocket = websocket::stream<beast::tcp_stream>;
using TlsSocket = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

// One connection, kept alive by the handlers of its operations under way, so
// that a connection given up is destroyed only once they have all returned.
struct Connection {
  // Exactly one of the two is set, by open_socket(), before the connection is used: with() takes
  // an empty `plain` to mean that `secure` holds the socket.
  std::unique_ptr<PlainSocket> plain;
  std::unique_ptr<TlsSocket> secure;
  beast::flat_buffer buffer;
  websocket::response_type response;
  // Frames waiting to go out. The front one is being written while `writing` is set, and it must
  // stay in place until that write completes.
  std::deque<std::string> outbox;
  bool writing = false;
  bool open = false;  // the handshake succeeded and nothing closed it since

  // Runs the same generic code on whichever socket type this connection has. The two are unrelated
  // types, so `f` has to compile for both.
  template <class F>
  void with(F&& f) {
    if (plain)
      f(*plain);
    else
      f(*secure);
  }
  // Closes the TCP socket with no WebSocket close frame. Operations under way then complete with
  // an error, and their handlers run later from the io_context, not inside this call. Errors are
  // ignored, so a second call does no harm.
  void hard_close() {
    with([](auto& ws) {
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
    });
  }
};

// Runs on the stream's thread and may throw; connect() turns the exception into a failed attempt.
std::string default_token() {
  return detail::_get_access_token();
}

void default_refused(const std::string& token) {
  detail::_token_cache().invalidate(token);
}

}  // namespace

struct StreamClient::Impl {
  // Fills in the shared-token functions where the caller gave none, so the rest of the code calls
  // options.token and options.refused without testing them.
  Impl(StreamHandlers h, StreamOptions o) : handlers(std::move(h)), options(std::move(o)) {
    if (!options.token) options.token = default_token;
    if (!options.refused) options.refused = default_refused;
    tls.set_default_verify_paths();
    tls.set_verify_mode(asio::ssl::verify_peer);
  }

  // Any thread.
  StreamHandlers handlers;
  StreamOptions options;
  // Declared ahead of the resolver, the timers and the connection, which refer to it: members are
  // destroyed in reverse order, so it outlives them.
  asio::io_context ioc;
  asio::ssl::context tls{asio::ssl::context::tlsv12_client};
  std::thread thread;
  // Keeps ioc.run() from returning while nothing is pending; stop() drops it so that the thread
  // can end once the last handlers have run.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  base::StopEvent stop_event;  // cuts a token request under way short

  mutable std::mutex mutex;  // guards the three below
  StreamSet desired;
  StreamStatus current_status{StreamState::connecting, {}};
  StreamCounters counted;

  // The stream's thread alone.
  tcp::resolver resolver{ioc};
  asio::steady_timer reconnect_timer{ioc};
  asio::steady_timer ping_timer{ioc};
  asio::steady_timer watch_timer{ioc};
  asio::steady_timer declare_timer{ioc};
  asio::steady_timer close_timer{ioc};
  // The current connection. Handlers hold their own pointer and compare it with this one first; a
  // handler of a connection since replaced or given up finds them different and does nothing.
  std::shared_ptr<Connection> conn;
  bool stopping = false;
  bool renewed = false;  // the token was renewed once for this connection attempt
  std::string token;
  std::optional<StreamAddress> address;
  // Picks the step of the reconnect wait. A successful handshake does not reset it; a trade, a
  // book, an acknowledgement or a shutdown notice does. A server that accepts and then drops the
  // connection at once therefore still meets growing waits.
  int failures = 0;  // attempts in a row that ended without a working connection
  std::optional<std::chrono::milliseconds> next_wait;  // set by an error frame
  std::string down_detail;
  Steady::time_point last_frame{};
  std::optional<Steady::time_point> probe_sent;
  std::optional<StreamSet> sent;              // declared on this connection
  std::optional<Steady::time_point> ack_due;  // a declaration awaits its acknowledgement
  std::optional<StreamSet> refused;           // a set the server called malformed
  Steady::time_point next_declare_at{};
  bool declare_armed = false;
  unsigned declaration_id = 0;
  std::minstd_rand jitter{std::random_device{}()};

  // Tells the handler of real changes alone: an equal state and detail returns early. The handler
  // is called after the lock is released, because the mutex is not recursive and a handler that
  // asks for status() would otherwise deadlock.
  void set_status(StreamState state, std::string detail) {
    StreamStatus next{state, std::move(detail)};
    {
      const std::lock_guard lock(mutex);
      if (next == current_status) return;
      current_status = next;
    }
    if (handlers.status) handlers.status(next);
  }

  template <class F>
  void count(F&& f) {
    // `f` runs under the lock, so it must stay short and must not call anything that takes the
    // mutex again.
    const std::lock_guard lock(mutex);
    f(counted);
  }

  // --- connecting ---------------------------------------------------------

  void connect() {
    // One attempt, in steps: address, token, name lookup, then open_socket(), upgrade() and
    // handshaken(). The address and the token are read anew on each attempt, so a changed setting
    // or a renewed token takes effect at the next one.
    if (stopping) return;
    set_status(StreamState::connecting, {});
    address =
        parse_stream_address(options.url.empty() ? base::endpoints().stream_base : options.url);
    if (!address) {
      // An immediate retry would meet the same address, so the longest wait is used instead of the
      // growing one.
      next_wait = options.backoff_longest;
      return fail(fmt::format(kStreamAddressText,
                              options.url.empty() ? base::endpoints().stream_base : options.url));
    }
    try {
      // Runs synchronously, so no other handler of the stream runs until it returns, the posted
      // shutdown() included.
      token = options.token();
    } catch (const std::exception& e) {
      if (stopping || stop_event.is_set()) return;
      return fail(fmt::format(kStreamFailedText, e.what()));
    }
    // shutdown() may still be queued behind this very handler with `stopping` not yet set; the
    // stop event, which stop() sets before posting, shows the request already.
    if (stopping || stop_event.is_set()) return;
    resolver.async_resolve(address->host, address->port,
                           [this](beast::error_code ec, tcp::resolver::results_type results) {
                             if (stopping) return;
                             if (ec) return fail(fmt::format(kStreamFailedText, ec.message()));
                             open_socket(results);
                           });
  }

  void open_socket(const tcp::resolver::results_type& results) {
    auto c = std::make_shared<Connection>();
    if (address->tls) {
      c->secure = std::make_unique<TlsSocket>(ioc, tls);
      // The server's name for SNI, and the certificate checked against it.
      SSL_set_tlsext_host_name(c->secure->next_layer().native_handle(), address->host.c_str());
      c->secure->next_layer().set_verify_callback(asio::ssl::host_name_verification(address->host));
    } else {
      c->plain = std::make_unique<PlainSocket>(ioc);
    }
    // Stored before the first asynchronous step, so that fail() and shutdown() can close a socket
    // that is still connecting.
    conn = c;
    c->with([&](auto& ws) {
      // One deadline for the TCP connect and the TLS handshake together: it is not renewed between
      // them. The WebSocket handshake then gets a time-out of its own in upgrade().
      beast::get_lowest_layer(ws).expires_after(options.handshake_timeout);
      beast::get_lowest_layer(ws).async_connect(
          results, [this, c](beast::error_code ec, const tcp::endpoint&) {
            if (c != conn || stopping) return;
            if (ec) return fail(fmt::format(kStreamFailedText, ec.message()));
            if (c->secure) {
              c->secure->next_layer().async_handshake(
                  asio::ssl::stream_base::client, [this, c](beast::error_code ec2) {
                    if (c != conn || stopping) return;
                    if (ec2) return fail(fmt::format(kStreamFailedText, ec2.message()));
                    upgrade(c);
                  });
            } else {
              upgrade(c);
            }
          });
    });
  }

  // Options are set before async_handshake, which uses them: the time-outs and the request headers
  // both apply to the handshake itself.
  void upgrade(const std::shared_ptr<Connection>& c) {
    c->with([&](auto& ws) {
      beast::get_lowest_layer(ws).expires_never();  // the stream's own time-outs from here
      websocket::stream_base::timeout timeouts{};
      timeouts.handshake_timeout = options.handshake_timeout;
      // The library's idle time-out and its ping frames are off: arm_ping() and arm_watch() do
      // that work with the server's plain-text ping.
      timeouts.idle_timeout = websocket::stream_base::none();
      timeouts.keep_alive_pings = false;
      ws.set_option(timeouts);
      ws.read_message_max(kMaxStreamFrameBytes);
      const std::string bearer = "Bearer " + token;
      // The decorator runs after this function may have returned, so it holds its own copy of the
      // header value.
      ws.set_option(websocket::stream_base::decorator([bearer](websocket::request_type& request) {
        request.set(http::field::authorization, bearer);
        request.set(http::field::user_agent, "moru-scalper");
      }));
      // The Host header leaves out the scheme's default port and puts an IPv6 address back in
      // brackets: host ::1 with port 8080 gives [::1]:8080, while a TLS address on port 443 gives
      // the bare host.
      const bool default_port = address->port == (address->tls ? "443" : "80");
      const std::string host =
          address->host.find(':') != std::string::npos ? "[" + address->host + "]" : address->host;
      ws.async_handshake(c->response, default_port ? host : host + ":" + address->port,
                         address->target, [this, c](beast::error_code ec) { handshaken(c, ec); });
    });
  }

  void handshaken(const std::shared_ptr<Connection>& c, beast::error_code ec) {
    if (c != conn || stopping) return;
    if (ec) {
      const unsigned status = c->response.result_int();
      if (status == 401) {
        // Reported before connect() asks for a token again; otherwise the same refused one could
        // come back from the cache.
        options.refused(token);
        // The first 401 reconnects at once, without a wait. `renewed` stops that from looping: a
        // second 401 goes to fail(), which clears the flag and schedules the next attempt after a
        // wait.
        if (!renewed) {  // revoked by a newer token: once more with the current one
          renewed = true;
          c->hard_close();
          conn.reset();
          return connect();
        }
        return fail(std::string(kStreamAuthText));
      }
      if (status == 403) {
        next_wait = options.blocked_wait;
        return fail(std::string(kStreamBlockedText));
      }
      return fail(fmt::format(kStreamFailedText,
                              status != 0 ? fmt::format("HTTP {}", status) : ec.message()));
    }
    renewed = false;
    c->open = true;
    // The watch measures silence from here. Without this the time spent disconnected would count,
    // and a probe could go out at the first tick.
    last_frame = Steady::now();
    probe_sent.reset();
    // Nothing is subscribed on a new connection, so declare_now() below must not take the set as
    // already declared. next_declare_at is kept, so the pace between declarations holds across a
    // reconnect.
    sent.reset();
    count([](StreamCounters& n) { ++n.connects; });
    set_status(StreamState::live, {});
    c->with([](auto& ws) { ws.text(true); });
    read(c);
    arm_ping();
    arm_watch();
    declare_now();
  }

  // --- reading -------------------------------------------------------------

  void read(const std::shared_ptr<Connection>& c) {
    // One read at a time: the next starts after frame() has handled this one, so a slow handler
    // delays reading.
    c->with([&](auto& ws) {
      ws.async_read(c->buffer, [this, c](beast::error_code ec, std::size_t) {
        if (c != conn || stopping) return;
        if (ec)
          return lost(!down_detail.empty() || ec == websocket::error::closed
                          ? down_detail
                          : fmt::format(kStreamFailedText, ec.message()));
        std::string text = beast::buffers_to_string(c->buffer.data());
        c->buffer.consume(c->buffer.size());
        frame(text);
        // frame() may have ended the connection through lost(), which resets `conn`; reading then
        // stops here.
        if (c == conn && c->open) read(c);
      });
    });
  }

  void frame(std::string_view text) {
    // Any frame counts as a sign of life, even one that parses to nothing useful, and so withdraws
    // a pending probe.
    last_frame = Steady::now();
    probe_sent.reset();
    if (handlers.received) handlers.received(text);
    StreamFrame parsed = parse_stream_frame(text);
    if (auto* trade = std::get_if<StreamTrade>(&parsed)) {
      failures = 0;
      count([](StreamCounters& n) { ++n.trades; });
      if (handlers.trade) handlers.trade(*trade);
    } else if (auto* book = std::get_if<StreamBook>(&parsed)) {
      failures = 0;
      count([](StreamCounters& n) { ++n.books; });
      if (handlers.book) handlers.book(*book);
    } else if (auto* ack = std::get_if<StreamAck>(&parsed)) {
      failures = 0;
      ack_due.reset();
      // The rejected codes are simply not in the acknowledged set, so they
      // stay on requests; the reason is told, and cleared by a clean answer.
      set_status(StreamState::live, stream_rejected_text(ack->rejected));
      if (handlers.acknowledged) handlers.acknowledged(ack->subscribed);
    } else if (auto* fault = std::get_if<StreamFault>(&parsed)) {
      count([](StreamCounters& n) { ++n.faults; });
      // A refusal is an answer too: without this the watch would replace the connection for a
      // missing acknowledgement.
      ack_due.reset();
      error_frame(*fault);
    }
  }

  // Sorts errors by what helps: keep the connection and hold the set back, declare again later,
  // wait for the close, or drop the connection with a long wait. Where next_wait is set, it must
  // be set before lost(), which schedules the reconnect from it.
  void error_frame(const StreamFault& fault) {
    const std::string shown = fmt::format(kStreamRefusedDeclarationText, fault.code, fault.message);
    switch (stream_error_kind(fault.code)) {
      case StreamErrorKind::malformed:
      case StreamErrorKind::too_many_topics:
        // Our own fault: the same set is not sent again; a new set may be.
        refused = sent;
        set_status(StreamState::live, shown);
        return;
      case StreamErrorKind::rate_limited:
        // Forgets the declaration so that declare_now() sees the set as unsent; the later
        // next_declare_at makes it arm the timer instead of sending now.
        sent.reset();
        next_declare_at = Steady::now() + options.rate_limited_wait;
        return declare_now();
      case StreamErrorKind::shutdown:
        next_wait = options.backoff_first;  // the server is going away, not failing us
        failures = 0;
        // Left empty so that the close that follows shows as a plain reconnect, with no reason
        // given.
        down_detail.clear();
        return;  // the close follows
      case StreamErrorKind::too_many:
        next_wait = options.too_many_wait;
        down_detail = std::string(kStreamTooManyText);
        return lost(down_detail);
      case StreamErrorKind::edge_blocked:
        next_wait = options.blocked_wait;
        down_detail = std::string(kStreamBlockedText);
        return lost(down_detail);
      case StreamErrorKind::other:
        return;
    }
  }

  // --- writing -------------------------------------------------------------

  void send(std::string text) {
    // Text for a connection that is not open is dropped, not kept: a new connection declares its
    // set afresh.
    if (!conn || !conn->open || stopping) return;
    conn->outbox.push_back(std::move(text));
    if (!conn->writing) write_next(conn);
  }

  void write_next(const std::shared_ptr<Connection>& c) {
    c->writing = true;
    c->with([&](auto& ws) {
      // asio::buffer does not copy, so the string stays at the front of the outbox until the write
      // completes. send() may append meanwhile, since a deque's push_back leaves references to its
      // elements valid. The socket allows one write at a time, hence the chain through `writing`.
      ws.async_write(asio::buffer(c->outbox.front()), [this, c](beast::error_code ec, std::size_t) {
        if (c != conn || stopping) return;
        if (ec) return lost(down_detail);
        c->outbox.pop_front();
        c->writing = false;
        if (!c->outbox.empty()) write_next(c);
      });
    });
  }

  // Compares the latest desired set with what was last sent and sends it if they differ and the
  // pace allows. It can be called at any moment, so declare(), the timer and a new connection all
  // use it. Sets replaced while the timer waits are skipped: the one in force when it fires is
  // sent.
  void declare_now() {
    if (!conn || !conn->open || stopping) return;
    StreamSet want;
    {
      const std::lock_guard lock(mutex);
      want = desired;
    }
    // A new connection has nothing subscribed: an empty set needs no frame.
    if ((sent && *sent == want) || (!sent && want.size() == 0)) return;
    // `refused` outlives the connection while `sent` does not, so a set the server called
    // malformed is not repeated after a reconnect either. It is cleared once a different set goes
    // out.
    if (refused && *refused == want) return;
    const auto now = Steady::now();
    if (now < next_declare_at) {
      // One wait is enough. If next_declare_at has moved later since it was armed, the handler
      // comes back here and arms again.
      if (declare_armed) return;
      declare_armed = true;
      declare_timer.expires_at(next_declare_at);
      declare_timer.async_wait([this](beast::error_code ec) {
        // Cleared on cancellation too; otherwise a timer cancelled by lost() would leave the flag
        // set and keep later ones from being armed.
        declare_armed = false;
        if (!ec) declare_now();
      });
      return;
    }
    refused.reset();
    sent = want;
    next_declare_at = now + options.declare_gap;
    // An earlier unanswered declaration keeps its deadline, so a steady run of new sets cannot put
    // off the check for a silent server.
    if (!ack_due) ack_due = now + options.ack_wait;
    count([](StreamCounters& n) { ++n.declarations; });
    send(declaration_text(fmt::format("moru-{}", ++declaration_id), want));
  }

  // --- keeping alive -------------------------------------------------------

  void arm_ping() {
    // Setting the expiry cancels a wait still pending, so arming again after a reconnect leaves a
    // single chain of pings.
    ping_timer.expires_after(options.ping_every);
    ping_timer.async_wait([this](beast::error_code ec) {
      if (ec || stopping) return;
      ping();
      arm_ping();
    });
  }

  void ping() {
    count([](StreamCounters& n) { ++n.pings; });
    send(std::string(kStreamPing));
  }

  void arm_watch() {
    // A quarter of pong_wait, held between 20 ms and one second: the default 5000 ms gives 1250,
    // cut to 1000, and a pong_wait of 40 ms gives 10, raised to 20.
    const auto tick = std::min<std::chrono::milliseconds>(
        std::chrono::milliseconds(1'000),
        std::max(options.pong_wait / 4, std::chrono::milliseconds(20)));
    watch_timer.expires_after(tick);
    watch_timer.async_wait([this](beast::error_code ec) {
      if (ec || stopping || !conn || !conn->open) return;
      const auto now = Steady::now();
      // With the defaults, a connection gone quiet is probed after 15 s and replaced about 5 s
      // later, each step up to a tick late. A missed acknowledgement ends it even while data
      // flows.
      if ((probe_sent && now - *probe_sent > options.pong_wait) || (ack_due && now > *ack_due)) {
        next_wait = options.backoff_first;
        return lost(std::string(kStreamStalledText));
      }
      if (!probe_sent && now - last_frame > options.silence_probe) {
        probe_sent = now;
        ping();
      }
      arm_watch();
    });
  }

  // --- losing the connection ------------------------------------------------

  // An attempt that got no working connection.
  void fail(std::string detail) {
    if (conn) conn->hard_close();
    conn.reset();
    renewed = false;
    set_status(StreamState::down, std::move(detail));
    schedule_reconnect();
  }

  // A working connection that ended.
  void lost(std::string detail) {
    // Read before the flag is cleared, so that `disconnected` is called once for a connection that
    // was open. It comes before the status change, by which time `conn` is already empty.
    const bool was_open = conn && conn->open;
    if (conn) {
      conn->open = false;
      conn->hard_close();
    }
    conn.reset();
    ping_timer.cancel();
    watch_timer.cancel();
    declare_timer.cancel();
    sent.reset();
    ack_due.reset();
    if (was_open && handlers.disconnected) handlers.disconnected();
    set_status(StreamState::down, std::move(detail));
    down_detail.clear();
    schedule_reconnect();
  }

  void schedule_reconnect() {
    if (stopping) return;
    std::chrono::milliseconds wait;
    // A wait set for a particular reason is used once, exactly and without jitter; the attempt
    // after it goes back to the growing wait.
    if (next_wait) {
      wait = *next_wait;
      next_wait.reset();
    } else {
      // first, 2x, 4x, ... up to the longest; a quarter either way at random,
      // so that programs cut off together do not come back together.
      const auto grown = options.backoff_first * (1LL << std::min(failures, 10));
      // With the defaults and no failure yet the wait is 1 s, then 2, 4, 8, 16, and 30 where 32
      // would follow; the spread makes that last one 22.5 to 37.5 s. Capping the exponent at 10
      // bounds the shift.
      wait = std::min<std::chrono::milliseconds>(grown, options.backoff_longest);
      std::uniform_real_distribution<double> spread(0.75, 1.25);
      wait = std::chrono::milliseconds(
          static_cast<long long>(static_cast<double>(wait.count()) * spread(jitter)));
    }
    ++failures;
    reconnect_timer.expires_after(wait);
    reconnect_timer.async_wait([this](beast::error_code ec) {
      if (!ec && !stopping) connect();
    });
  }

  // Runs on the stream's thread. Every wait and lookup is cancelled because run() returns only
  // when no work is left, and stop() is waiting for that.
  void shutdown() {
    stopping = true;
    reconnect_timer.cancel();
    ping_timer.cancel();
    watch_timer.cancel();
    declare_timer.cancel();
    resolver.cancel();
    const auto c = conn;
    conn.reset();
    if (!c) return;
    if (!c->open) return c->hard_close();
    c->open = false;
    // A polite close, so that the server frees the account's connection at
    // once; cut short after a second.
    close_timer.expires_after(std::chrono::seconds(1));
    // Cancelling the timer runs this handler as well, so the socket is closed whether the polite
    // close finishes or the second runs out.
    close_timer.async_wait([c](beast::error_code) { c->hard_close(); });
    c->with([&](auto& ws) {
      ws.async_close(websocket::close_code::normal, [this, c](beast::error_code) {
        close_timer.cancel();
        c->hard_close();
      });
    });
  }
};

bool StreamClient::available() {
  return true;
}

StreamClient::StreamClient(StreamHandlers handlers, StreamOptions options)
    : impl_(std::make_unique<Impl>(std::move(handlers), std::move(options))) {}

StreamClient::~StreamClient() {
  stop();
}

// Does nothing while a thread is held. `stopping` and the queue are prepared before the thread
// starts, so it sees them without a lock. restart() is needed for a second start, since an
// io_context whose run() has returned stays stopped.
void StreamClient::start() {
  if (impl_->thread.joinable()) return;
  impl_->stopping = false;
  impl_->stop_event.clear();
  impl_->ioc.restart();
  impl_->work.emplace(impl_->ioc.get_executor());
  asio::post(impl_->ioc, [impl = impl_.get()] { impl->connect(); });
  impl_->thread = std::thread([impl = impl_.get()] {
    const base::StopScope scope(impl->stop_event);
    try {
      impl->ioc.run();
    } catch (const std::exception&) {
      // A handler that threw ends the stream; the polled path goes on.
    }
  });
}

// Call it from a thread other than the stream's, so not from a handler: it joins that thread. The
// event is set first, to end a token request that would hold up the posted shutdown().
void StreamClient::stop() {
  if (!impl_->thread.joinable()) return;
  impl_->stop_event.set();
  asio::post(impl_->ioc, [impl = impl_.get()] { impl->shutdown(); });
  impl_->work.reset();
  impl_->thread.join();
  // Stopped on purpose: nothing to tell.
  const std::lock_guard lock(impl_->mutex);
  impl_->current_status = {StreamState::down, {}};
}

void StreamClient::declare(StreamSet set) {
  {
    const std::lock_guard lock(impl_->mutex);
    impl_->desired = capped_stream_set(std::move(set));
  }
  // Before start() the set is just stored, and handshaken() declares it once a connection is up.
  if (impl_->thread.joinable())
    asio::post(impl_->ioc, [impl = impl_.get()] { impl->declare_now(); });
}

StreamStatus StreamClient::status() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->current_status;
}

StreamCounters StreamClient::counters() const {
  const std::lock_guard lock(impl_->mutex);
  return impl_->counted;
}

#else  // a build without the stream: the polled path alone

// Keeps the handlers but calls none of them; the methods below do nothing, and status() reports
// the default state, down with no detail.
struct StreamClient::Impl {
  StreamHandlers handlers;
};

bool StreamClient::available() {
  return false;
}

StreamClient::StreamClient(StreamHandlers handlers, StreamOptions)
    : impl_(std::make_unique<Impl>(Impl{std::move(handlers)})) {}
StreamClient::~StreamClient() = default;
void StreamClient::start() {}
void StreamClient::stop() {}
void StreamClient::declare(StreamSet) {}
StreamStatus StreamClient::status() const {
  return {};
}
StreamCounters StreamClient::counters() const {
  return {};
}

#endif

}  // namespace market
