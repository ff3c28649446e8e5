// The only file of the simulator that includes Beast and Asio: they cost many
// seconds to compile each time.
#include "sim/server/stream_server.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <deque>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/json.hpp"
#include "sim/model/seeded_random.hpp"
#include "sim/server/sim_context.hpp"

namespace sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using base::Json;
using Steady = std::chrono::steady_clock;

constexpr auto kTurn = std::chrono::milliseconds(20);        // how often frames are made
constexpr auto kBookEvery = std::chrono::milliseconds(250);  // order-book frames of a code
constexpr auto kHandshakeTime = std::chrono::seconds(10);    // to send the upgrade request
constexpr auto kMaxBehind = std::chrono::seconds(2);         // a slower reader is dropped
constexpr double kMaxCatchUpMinutes = 2;  // trades sent after market time jumps ahead
// Beast fails the read of a larger message, and on_read then ends the session.
constexpr std::size_t kMaxMessage = 64 * 1024;
constexpr const char* kPath = "/ws/v1";
constexpr std::string_view kTradeChannel = "trade:kr";
constexpr std::string_view kBookChannel = "orderbook:kr";

// Serves both as a WebSocket frame and as the body of a refused handshake. The id, when given,
// lets the client match the error to its declaration.
std::string error_frame(std::string_view code, std::string_view message,
                        const std::optional<std::string>& id = std::nullopt) {
  Json j = Json::object();
  j["type"] = "error";
  j["error"] = {{"code", code}, {"message", message}};
  if (id) j["id"] = *id;
  return j.dump();
}

// The scheme must be spelled exactly "Bearer " with one space; a header with nothing after it
// counts as absent.
std::optional<std::string> bearer_of(const http::request<http::string_body>& req) {
  const auto it = req.find(http::field::authorization);
  if (it == req.end()) return std::nullopt;
  const std::string value(it->value());
  constexpr std::string_view kScheme = "Bearer ";
  if (value.size() <= kScheme.size() || value.compare(0, kScheme.size(), kScheme) != 0)
    return std::nullopt;
  return value.substr(kScheme.size());
}

// Tells an unknown domestic code from something that is no such code: "005930" passes, "5930" and
// "00593A" do not. The unsigned char keeps the argument of isdigit in its valid range.
bool six_digits(const std::string& code) {
  return code.size() == 6 &&
         std::all_of(code.begin(), code.end(), [](unsigned char ch) { return std::isdigit(ch); });
}

// A declaration that could not be used: the error code and its message.
struct Refusal {
  const char* code;
  const char* message;
};

// The codes of a declaration by channel, in the order given, each once.
struct Declared {
  std::optional<std::string> id;
  std::vector<std::string> trades, books;
};

// Throws Refusal for a malformed declaration.
Declared parse_declaration(const Json& frame) {
  if (!frame.is_array()) throw Refusal{"wrong-format", "구독 선언은 JSON 배열이어야 합니다."};
  Declared out;
  bool first = true;
  // For example, [{"id":"a"},{"type":"trade:kr","codes":["005930","005930"]}] gives the id "a" and
  // a single trade code. One bad element refuses the whole declaration.
  for (const Json& element : frame) {
    const bool was_first = std::exchange(first, false);
    if (!element.is_object()) throw Refusal{"wrong-format", "배열의 원소는 객체여야 합니다."};
    // Only the first element can be the id. If it also has a type, it is read as a channel and its
    // id is not kept here.
    if (was_first && element.contains("id") && !element.contains("type")) {
      if (!element["id"].is_string()) throw Refusal{"wrong-format", "id는 문자열이어야 합니다."};
      out.id = element["id"].get<std::string>();
      continue;
    }
    const auto type = element.find("type");
    if (type == element.end()) throw Refusal{"no-type", "type이 없습니다."};
    // Stays null when the type is not a string or names no known channel.
    std::vector<std::string>* into = nullptr;
    if (type->is_string() && type->get<std::string>() == kTradeChannel) into = &out.trades;
    if (type->is_string() && type->get<std::string>() == kBookChannel) into = &out.books;
    if (!into) throw Refusal{"invalid-type", "지원하지 않는 type입니다."};
    const auto codes = element.find("codes");
    if (codes == element.end() || !codes->is_array() || codes->empty())
      throw Refusal{"no-codes", "codes가 없습니다."};
    for (const Json& code : *codes) {
      if (!code.is_string()) throw Refusal{"wrong-format", "종목코드는 문자열이어야 합니다."};
      const std::string text = code.get<std::string>();
      // The list is shared by the elements of a channel, so two elements of the same type are
      // merged and a code repeated across them is kept once.
      if (std::find(into->begin(), into->end(), text) == into->end()) into->push_back(text);
    }
  }
  return out;
}

// Session holds just a reference to it; the methods that look inside are defined after Server.
struct Server;

// One connection: the upgrade, then its subscriptions, its frames and its limits.
class Session : public std::enable_shared_from_this<Session> {
 public:
  // http_ is declared before write_timer_, so it already exists when the timer asks for its
  // executor.
  Session(Server& server, tcp::socket socket)
      : server_(server), http_(std::move(socket)), write_timer_(http_.get_executor()) {}

  void start();
  // One turn of the server: frames for what happened since the last turn, the
  // idle and slow-reader limits.
  void turn(double market_now, Steady::time_point now);
  // Sends `error` (if any), then closes.
  void close_after(std::optional<std::string> error, websocket::close_code code,
                   std::string reason);
  // Closes the socket at once.
  void drop();

  // Turns false as soon as a close is requested, while frames queued earlier still go out.
  bool open() const { return state_ == State::Open && !close_request_; }
  // A session refused with `too-many` is Open for its error frame but takes no place in the limit.
  bool counts_against_limit() const { return state_ == State::Open && counted_; }
  const std::string& client() const { return client_; }

 private:
  // The normal path runs from left to right; an error or drop() leads from any of the others
  // straight to Closed.
  enum class State { Handshake, Open, Closing, Closed };

  struct TradeFeed {
    const StockProfile* stock = nullptr;
    double after = 0;  // market time of the newest trade already handled
    MarketMinute cached = -1;
    std::vector<TapeTrade> tape;  // of minute `cached`
  };
  struct BookFeed {
    const StockProfile* stock = nullptr;
    double market_at = 0;  // market time of the last frame
    Steady::time_point sent{};
  };
  struct Outgoing {
    // Time of queueing plus the injected latency. turn() also reads it to see how far the client
    // is behind.
    Steady::time_point due;
    std::string text;
  };

  void on_request(beast::error_code ec);
  void refuse(http::status status, const std::string& code, const std::string& message);
  void on_accept(beast::error_code ec);
  void read_next();
  void on_read(beast::error_code ec);
  void handle(const std::string& text);
  void declare(const Json& frame);
  void send(std::string text);
  void write_next();
  void finish_close();
  void closed();
  const std::vector<TapeTrade>& tape_of(TradeFeed& feed, MarketMinute m);

  Server& server_;
  State state_ = State::Handshake;
  beast::tcp_stream http_;  // until the upgrade
  // Takes over the socket from http_ at the upgrade; from then on the connection is reached
  // through this.
  std::optional<websocket::stream<beast::tcp_stream>> ws_;
  beast::flat_buffer buffer_;
  // Kept as a member because the accept needs it after on_request returns, and on_accept reads its
  // target for the log.
  http::request<http::string_body> request_;
  // The asynchronous write refers to it, so it must outlive refuse().
  http::response<http::string_body> refusal_;
  std::string client_;
  bool counted_ = false;  // among the open connections of its client

  std::map<std::string, TradeFeed> trades_;
  std::map<std::string, BookFeed> books_;
  std::deque<Steady::time_point> declared_at_;  // declarations of the last second
  Steady::time_point last_heard_{};

  std::deque<Outgoing> out_;
  // True while a write or the wait for a due time is under way. Beast allows one write at a time,
  // so callers start write_next() only when this is false.
  bool writing_ = false;
  asio::steady_timer write_timer_;
  struct CloseRequest {
    websocket::close_code code;
    std::string reason;
  };
  // Once set, new frames are refused and the close follows when the queue has drained.
  std::optional<CloseRequest> close_request_;
};

struct Server {
  // Port 0 lets the system choose, so the real port is read back after listening. The first
  // failing step skips the rest and its error is reported. The drop sequence is derived from the
  // seed, so it starts the same way for the same seed.
  Server(SimContext& c, int wanted_port)
      : context(c), acceptor(io), timer(io), drops(key_of(c.config.seed, 0x5354u)) {
    const tcp::endpoint at(asio::ip::make_address("127.0.0.1"),
                           static_cast<unsigned short>(wanted_port));
    beast::error_code ec;
    acceptor.open(at.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(at, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
      throw std::runtime_error("moru-sim: cannot listen for the stream on 127.0.0.1:" +
                               std::to_string(wanted_port) + " (" + ec.message() + ")");
    port = acceptor.local_endpoint().port();
    faults = c.faults.settings();
  }

  // One accept is pending at a time and its handler starts the next. The list holds weak pointers:
  // a session lives through the handlers of its own pending operations and vanishes when the last
  // of them is done.
  void accept_next() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket s) {
      if (ec) return;  // closed by stop()
      s.set_option(tcp::no_delay(true), ec);
      auto session = std::make_shared<Session>(*this, std::move(s));
      sessions.push_back(session);
      session->start();
      accept_next();
    });
  }

  // The timer is set again after the turn's work, so turns are at least 20 ms apart and do not
  // overlap. Cancelling it ends the chain.
  void schedule_turn() {
    timer.expires_after(kTurn);
    timer.async_wait([this](beast::error_code ec) {
      if (ec) return;
      turn();
      schedule_turn();
    });
  }

  void turn() {
    // Read once, so the sessions of this turn see the same faults; a message arriving between
    // turns refreshes them in handle().
    faults = context.faults.settings();
    const auto close = context.stream_commands.take();
    const double market_now = context.clock.minute_now();
    const auto now = Steady::now();
    std::erase_if(sessions, [](const std::weak_ptr<Session>& w) { return w.expired(); });
    for (const auto& weak : std::vector(sessions)) {
      const auto s = weak.lock();
      if (!s) continue;
      // A requested close takes precedence over the edge block, and a close without an
      // announcement sends no error frame.
      if (close) {
        s->close_after(*close ? std::optional<std::string>(
                                    error_frame("server-shutdown", "서버가 곧 연결을 닫습니다."))
                              : std::nullopt,
                       websocket::close_code::going_away, "closed by the server");
      } else if (faults.stream_edge_blocked && s->open()) {
        s->close_after(error_frame("edge-blocked", "접근이 차단되었습니다."),
                       websocket::close_code::policy_error, "blocked");
      }
      s->turn(market_now, now);
    }
  }

  // on_accept() calls this before the new session is counted: with a limit of 2, the third
  // connection finds 2 and is refused.
  int open_of(const std::string& client) const {
    int n = 0;
    for (const auto& weak : sessions)
      if (const auto s = weak.lock(); s && s->counts_against_limit() && s->client() == client) ++n;
    return n;
  }

  // The configured latency applies to the stream only when the API service is among the services
  // under faults.
  std::chrono::milliseconds latency() const {
    return faults.services.contains(Service::Api) ? std::chrono::milliseconds(faults.latency_ms)
                                                  : std::chrono::milliseconds(0);
  }

  // Must run on the io thread, since it touches the sessions. With the acceptor, the timer and the
  // sockets closed, the pending operations finish and io.run() can return.
  void shut_down() {
    beast::error_code ec;
    acceptor.close(ec);
    timer.cancel();
    for (const auto& weak : sessions)
      if (const auto s = weak.lock()) s->drop();
    sessions.clear();
  }

  SimContext& context;
  asio::io_context io;
  tcp::acceptor acceptor;
  asio::steady_timer timer;
  int port = 0;
  FaultSettings faults;  // as of this turn
  Stream drops;          // which frames the drop rate takes
  std::vector<std::weak_ptr<Session>> sessions;
};

// Cannot be part of the constructor: shared_from_this() needs a shared_ptr that already owns the
// session. The captured pointer keeps the session alive during the read.
void Session::start() {
  http_.expires_after(kHandshakeTime);
  http::async_read(
      http_, buffer_, request_,
      [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_request(ec); });
}

// "GET /ws/v1 101" and the like in the request log: the path only, never a
// query or the token.
void log_handshake(const SimContext& c, const std::string& target, int status) {
  if (!c.config.request_log) return;
  // "/ws/v1?x=1" is logged as "/ws/v1"; without a question mark the whole target is kept.
  const std::string path = target.substr(0, target.find('?'));
  c.config.request_log("GET " + path + " " + std::to_string(status));
}

void Session::refuse(http::status status, const std::string& code, const std::string& message) {
  server_.context.stats.count_stream([](auto& s) { ++s.refused; });
  log_handshake(server_.context, std::string(request_.target()), static_cast<int>(status));
  refusal_ = http::response<http::string_body>(status, request_.version());
  refusal_.set(http::field::content_type, "application/json");
  if (status == http::status::unauthorized)
    refusal_.set(http::field::www_authenticate, "Bearer realm=\"openapi\"");
  refusal_.keep_alive(false);
  refusal_.body() = error_frame(code, message);
  // Sets the Content-Length from the body, so it has to follow the assignment above.
  refusal_.prepare_payload();
  http::async_write(http_, refusal_, [self = shared_from_this()](beast::error_code, std::size_t) {
    beast::error_code ignored;
    // Ends the sending side after the answer; the socket itself closes when the session is
    // destroyed.
    self->http_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    self->closed();
  });
}

// Refusals are plain HTTP answers, so they must come before the upgrade. The path is compared with
// its query: "/ws/v1?x=1" is answered 404.
void Session::on_request(beast::error_code ec) {
  if (ec || state_ != State::Handshake) return closed();
  if (request_.target() != kPath)
    return refuse(http::status::not_found, "not-found", "없는 주소입니다.");
  if (!websocket::is_upgrade(request_))
    return refuse(http::status::bad_request, "wrong-format", "WebSocket 연결 요청이 아닙니다.");
  if (server_.context.faults.settings().stream_edge_blocked)
    return refuse(http::status::forbidden, "edge-blocked", "접근이 차단되었습니다.");
  const auto token = bearer_of(request_);
  const TokenCheck check = token ? server_.context.tokens.check(*token) : TokenCheck{};
  if (check.state == TokenState::Expired)
    return refuse(http::status::unauthorized, "expired-token", "만료된 토큰입니다.");
  if (check.state != TokenState::Valid)
    return refuse(http::status::unauthorized, "invalid-token", "유효하지 않은 토큰입니다.");
  client_ = check.client;

  // The WebSocket layer brings its own timeouts; the one set in start() would otherwise keep
  // running and cut the connection.
  http_.expires_never();
  ws_.emplace(std::move(http_));
  // Beast watches the opening and closing handshakes but neither idleness nor pings; turn() judges
  // idleness from last_heard_.
  ws_->set_option(
      websocket::stream_base::timeout{kHandshakeTime, websocket::stream_base::none(), false});
  ws_->read_message_max(kMaxMessage);
  ws_->async_accept(request_,
                    [self = shared_from_this()](beast::error_code e) { self->on_accept(e); });
}

void Session::on_accept(beast::error_code ec) {
  if (ec || state_ != State::Handshake) return closed();
  log_handshake(server_.context, std::string(request_.target()), 101);
  last_heard_ = Steady::now();
  // Checked after the upgrade so that the client can receive the error as a frame.
  if (server_.open_of(client_) >= server_.context.config.stream_connections_per_client) {
    server_.context.stats.count_stream([](auto& s) { ++s.refused; });
    state_ = State::Open;  // for the error frame; never counted, closing at once
    close_after(error_frame("too-many", "계정의 연결 수 한도를 넘었습니다."),
                websocket::close_code::policy_error, "too many connections");
  } else {
    state_ = State::Open;
    counted_ = true;
    server_.context.stats.count_stream([](auto& s) {
      ++s.connections;
      ++s.open;
    });
  }
  read_next();
}

void Session::read_next() {
  ws_->async_read(buffer_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
    self->on_read(ec);
  });
}

void Session::on_read(beast::error_code ec) {
  if (ec) return closed();
  // Updated by complete messages; WebSocket control frames do not finish a read.
  last_heard_ = Steady::now();
  const std::string text = beast::buffers_to_string(buffer_.data());
  // The next read appends to the buffer, so the old message has to go.
  buffer_.consume(buffer_.size());
  // While the connection is closing, messages are still read but no longer acted on.
  if (state_ == State::Open) handle(text);
  read_next();
}

void Session::handle(const std::string& text) {
  server_.faults = server_.context.faults.settings();  // a stall set just now holds the answer
  // Not JSON, so it is answered before parsing. Neither this nor unreadable text uses up the
  // declaration rate.
  if (text == "PING") return send(R"({"type":"pong"})");
  Json frame;
  try {
    frame = base::parse_json(text);
  } catch (const std::exception&) {
    return send(error_frame("wrong-format", "JSON이 아닙니다."));
  }
  declare(frame);
}

// A declaration replaces the whole set of subscriptions rather than adding to it. If it is
// refused, the earlier set stays in force.
void Session::declare(const Json& frame) {
  const auto now = Steady::now();
  // A sliding window: with a limit of 5 and declarations at 0.0, 0.1, 0.2, 0.3 and 0.4 s, one at
  // 0.9 s is refused and one at 1.0 s is accepted.
  while (!declared_at_.empty() && now - declared_at_.front() >= std::chrono::seconds(1))
    declared_at_.pop_front();
  // Looked up before the declaration is checked, so that rate and format errors can carry it too.
  std::optional<std::string> id;
  if (frame.is_array() && !frame.empty() && frame[0].is_object() && frame[0].contains("id") &&
      frame[0]["id"].is_string())
    id = frame[0]["id"].get<std::string>();
  if (static_cast<int>(declared_at_.size()) >=
      server_.context.config.stream_declarations_per_second)
    return send(error_frame("rate-limit-exceeded", "구독 선언이 너무 잦습니다.", id));
  // Recorded before parsing, so a malformed declaration uses up the rate; one refused for the rate
  // does not and so does not prolong the wait.
  declared_at_.push_back(now);
  server_.context.stats.count_stream([](auto& s) { ++s.declarations; });

  Declared declared;
  try {
    declared = parse_declaration(frame);
  } catch (const Refusal& r) {
    return send(error_frame(r.code, r.message, id));
  }
  const StockCatalog& catalog = server_.context.catalog;
  Json subscribed = Json::array(), rejected = Json::array();
  std::map<std::string, const StockProfile*> trade_set, book_set;
  auto sort = [&](std::string_view channel, const std::vector<std::string>& codes,
                  std::map<std::string, const StockProfile*>& into) {
    for (const std::string& code : codes) {
      const std::string topic = std::string(channel) + ":" + code;
      if (const StockProfile* stock = catalog.find(code)) {
        into.emplace(code, stock);
        subscribed.push_back(topic);
      } else if (six_digits(code)) {
        rejected.push_back({{"target", topic},
                            {"code", "stock-not-found"},
                            {"message", "종목을 찾을 수 없습니다."}});
      } else {
        rejected.push_back({{"target", topic},
                            {"code", "symbol-market-mismatch"},
                            {"message", "국내 종목이 아닙니다."}});
      }
    }
  };
  sort(kTradeChannel, declared.trades, trade_set);
  sort(kBookChannel, declared.books, book_set);
  // Rejected codes do not count, while trades and order book of one stock count as two.
  if (static_cast<int>(subscribed.size()) > server_.context.config.stream_max_subscriptions)
    return send(error_frame("too-many-topics", "구독 수 한도를 넘었습니다.", id));

  // Codes kept go on from where they were; new ones start now, with no
  // snapshot: what happened before comes from the trades route.
  const double market_now = server_.context.clock.minute_now();
  std::map<std::string, TradeFeed> trades;
  for (const auto& [code, stock] : trade_set) {
    if (auto kept = trades_.find(code); kept != trades_.end()) {
      // Moves the position and the cached tape along, so a repeated declaration neither skips nor
      // repeats trades.
      trades[code] = std::move(kept->second);
    } else {
      trades[code].stock = stock;
      trades[code].after = market_now;
    }
  }
  std::map<std::string, BookFeed> books;
  for (const auto& [code, stock] : book_set) {
    if (auto kept = books_.find(code); kept != books_.end()) {
      books[code] = kept->second;
    } else {
      books[code] = BookFeed{stock, market_now, {}};  // its first frame at the first move
    }
  }
  // Codes left out of the declaration lose their feeds here. The error returns lie above, so a
  // refused declaration has changed nothing.
  trades_ = std::move(trades);
  books_ = std::move(books);

  Json ack = Json::object();
  ack["type"] = "subscriptions";
  if (declared.id) ack["id"] = *declared.id;
  ack["subscribed"] = std::move(subscribed);
  ack["rejected"] = std::move(rejected);
  // Frames are made in turn() on the same thread, so the acknowledgement is queued ahead of the
  // first frame of a new code.
  send(ack.dump());
}

// Holds one minute's tape per feed. At speed 4 a market minute lasts 15 real seconds, about 750
// turns, which would otherwise fetch the same tape again. The reference is good until the feed
// asks for another minute.
const std::vector<TapeTrade>& Session::tape_of(TradeFeed& feed, MarketMinute m) {
  if (feed.cached != m) {
    feed.tape = server_.context.market.tape(*feed.stock, m);
    feed.cached = m;
  }
  return feed.tape;
}

void Session::turn(double market_now, Steady::time_point now) {
  if (state_ != State::Open) return;
  if (now - last_heard_ > server_.context.config.stream_idle_limit)
    return close_after(std::nullopt, websocket::close_code::normal, "idle");
  // An entry stays at the front until its write completes, so a client that stops reading lets its
  // due time age past the limit.
  if (!out_.empty() && now - out_.front().due > kMaxBehind) return drop();

  const bool stalled = server_.faults.stream_stall;
  const double drop_rate = server_.faults.stream_drop_rate;
  auto deliver = [&](std::string text, bool trade) {
    // With a rate of 0 nothing is drawn, so the random sequence does not advance.
    if (drop_rate > 0 && server_.drops.chance(drop_rate)) {
      server_.context.stats.count_stream([](auto& s) { ++s.dropped_frames; });
      return;
    }
    server_.context.stats.count_stream(
        [trade](auto& s) { ++(trade ? s.trade_frames : s.book_frames); });
    send(std::move(text));
  };

  for (auto& [code, feed] : trades_) {
    // Without this the feed would stay silent until the market passed its old position again.
    if (market_now < feed.after) feed.after = market_now;  // the clock was put back
    // After a jump of 60 market minutes, the trades of the last 2 are sent and the earlier ones
    // skipped.
    const double from = std::max(feed.after, market_now - kMaxCatchUpMinutes);
    // Moved on even during a stall, so trades made meanwhile are lost to the stream instead of
    // arriving in a burst later.
    feed.after = market_now;
    if (stalled || !(market_now > from)) continue;
    // From 100.7 to 101.2 this visits minutes 100 and 101, and the test below keeps trades after
    // 100.7 up to and including 101.2. The open lower end keeps the next turn from sending a trade
    // twice.
    for (auto m = static_cast<MarketMinute>(std::floor(from));
         m <= static_cast<MarketMinute>(std::floor(market_now)); ++m) {
      for (const TapeTrade& t : tape_of(feed, m)) {
        if (t.at <= from || t.at > market_now) continue;
        Json frame = Json::object();
        frame["type"] = "message";
        frame["topic"] = std::string(kTradeChannel) + ":" + code;
        frame["data"] = server_.context.market.trade_json(t);
        deliver(frame.dump(), true);
      }
    }
  }
  for (auto& [code, feed] : books_) {
    if (market_now < feed.market_at) feed.market_at = market_now;
    // A frame needs both market movement and 250 ms of real time since the last one, so a standing
    // clock produces none.
    if (!(market_now > feed.market_at) || now - feed.sent < kBookEvery) continue;
    feed.market_at = market_now;
    feed.sent = now;
    // The times above are already updated, so a stall uses up the frame's slot instead of saving
    // it.
    if (stalled) continue;
    Json frame = Json::object();
    frame["type"] = "message";
    frame["topic"] = std::string(kBookChannel) + ":" + code;
    frame["data"] = server_.context.market.orderbook(*feed.stock);
    deliver(frame.dump(), false);
  }
}

void Session::send(std::string text) {
  // A stall discards the frame rather than delaying it.
  if (!open() || server_.faults.stream_stall) return;
  out_.push_back({Steady::now() + server_.latency(), std::move(text)});
  if (!writing_) write_next();
}

// Works through the queue in order, one entry at a time, by calling itself from its handlers. A
// requested close is carried out once the queue is empty.
void Session::write_next() {
  if (state_ == State::Closed) return;
  if (out_.empty()) {
    writing_ = false;
    if (close_request_) finish_close();
    return;
  }
  writing_ = true;
  // Waits just for the front entry. With 100 ms of latency, frames queued at 0 and 5 ms go out at
  // about 100 and 105 ms, so latency delays frames without spacing them further apart.
  if (out_.front().due > Steady::now()) {
    write_timer_.expires_at(out_.front().due);
    write_timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;
      self->write_next();
    });
    return;
  }
  ws_->text(true);
  // The text is not copied, hence the pop after completion; adding to the end of a deque leaves
  // references to its entries intact.
  ws_->async_write(asio::buffer(out_.front().text),
                   [self = shared_from_this()](beast::error_code ec, std::size_t) {
                     // closed() has emptied the queue by then, and popping from an empty deque is
                     // undefined.
                     if (ec || self->state_ == State::Closed) return self->closed();
                     self->out_.pop_front();
                     self->write_next();
                   });
}

void Session::close_after(std::optional<std::string> error, websocket::close_code code,
                          std::string reason) {
  // The first close request wins; later ones do not change its code or reason.
  if (!open()) return;
  // Queued directly rather than through send(), so the closing error goes out even during a stall.
  if (error) out_.push_back({Steady::now() + server_.latency(), std::move(*error)});
  close_request_ = CloseRequest{code, std::move(reason)};
  // If a write is running, its handler reaches the close after the remaining frames.
  if (!writing_) write_next();
}

void Session::finish_close() {
  if (state_ != State::Open) return;
  state_ = State::Closing;
  // The socket is dropped whether or not the closing handshake succeeded.
  ws_->async_close(websocket::close_reason(close_request_->code, close_request_->reason),
                   [self = shared_from_this()](beast::error_code) { self->drop(); });
}

// Closing the socket makes the pending operations finish with an error, which releases the session
// pointers their handlers hold.
void Session::drop() {
  beast::error_code ignored;
  write_timer_.cancel();
  if (ws_)
    beast::get_lowest_layer(*ws_).socket().close(ignored);
  else
    http_.socket().close(ignored);
  closed();
}

// Reached from several handlers, so repeated calls must do nothing. Clearing counted_ as it is
// read keeps the open count from being lowered twice, or at all for a refused session.
void Session::closed() {
  if (state_ == State::Closed) return;
  state_ = State::Closed;
  write_timer_.cancel();
  out_.clear();
  if (std::exchange(counted_, false)) server_.context.stats.count_stream([](auto& s) { --s.open; });
}

}  // namespace

struct StreamServer::Impl {
  Impl(SimContext& c, int port) : server(c, port) {}
  Server server;
  std::thread thread;
  // Lets stop() wait with a time limit, which joining a std::thread cannot do.
  std::future<void> finished;
  bool stopped = false;
};

StreamServer::StreamServer(SimContext& context, int port)
    : impl_(std::make_unique<Impl>(context, port)) {
  Server& s = impl_->server;
  // Both give the io context work before its thread starts; without any, run() would return at
  // once.
  s.accept_next();
  s.schedule_turn();
  std::promise<void> done;
  impl_->finished = done.get_future();
  impl_->thread = std::thread([&s, done = std::move(done)]() mutable {
    s.io.run();
    done.set_value();
  });
}

StreamServer::~StreamServer() {
  stop();
}

int StreamServer::port() const {
  return impl_->server.port;
}

// The shutdown is posted because sessions belong to the io thread. If that thread has not finished
// within 500 ms, the io context is stopped outright, so the join does not wait for leftover
// operations.
void StreamServer::stop() {
  if (impl_->stopped) return;
  impl_->stopped = true;
  Server& s = impl_->server;
  asio::post(s.io, [&s] { s.shut_down(); });
  if (impl_->finished.wait_for(std::chrono::milliseconds(500)) != std::future_status::ready)
    s.io.stop();
  impl_->thread.join();
}

}  // namespace sim
