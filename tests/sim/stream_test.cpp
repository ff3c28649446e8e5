// The simulator's market-data stream over the wire: the handshake, the
// declarations and their acknowledgements, the data frames against the REST
// answers of the same moment, the peer's limits and the faults.
#ifdef MORU_TEST_STREAM
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "sim_fixture.hpp"
#include "support/ws_test_client.hpp"

namespace sim_test {
namespace {

using base::Json;
using std::chrono::milliseconds;
using test_support::WsHandshakeRefused;
using test_support::WsTestClient;

// Real time, not the test's clock. It is only an upper bound: a frame that arrives earlier ends
// the wait.
constexpr milliseconds kWait{3'000};

// The next frame as JSON; a failure (and null) when none comes in time.
Json next_frame(WsTestClient& ws, milliseconds within = kWait) {
  // A timeout is recorded as a failure but does not stop the test, so callers may be handed null
  // and have to check for an object before reading fields.
  const auto text = ws.receive(within);
  if (!text) {
    ADD_FAILURE() << "no frame within " << within.count() << " ms";
    return nullptr;
  }
  return base::parse_json(*text);
}

// The next frame that is not market data.
Json next_reply(WsTestClient& ws) {
  // Trades may arrive between a declaration and its reply, so they are skipped. Skipped frames are
  // lost, which matters to a test that counts them. The null of a timeout is not an object and so
  // ends the loop.
  for (;;) {
    Json frame = next_frame(ws);
    if (!frame.is_object() || frame.value("type", "") != "message") return frame;
  }
}

// Builds an array with the id element first, if there is one, and then one element per channel. An
// empty list leaves its element out, so two empty lists without an id give "[]", the text that
// drops every subscription.
std::string declaration(const std::vector<std::string>& trades,
                        const std::vector<std::string>& books, const std::string& id = "") {
  Json d = Json::array();
  if (!id.empty()) d.push_back({{"id", id}});
  if (!trades.empty()) d.push_back({{"type", "trade:kr"}, {"codes", trades}});
  if (!books.empty()) d.push_back({{"type", "orderbook:kr"}, {"codes", books}});
  return d.dump();
}

// The text returned for other frames, null included, matches no real code, so a comparison fails
// with a readable message instead of throwing on a missing field.
std::string error_code_of(const Json& frame) {
  if (!frame.is_object() || frame.value("type", "") != "error") return "(not an error frame)";
  return frame["error"].value("code", "");
}

// A simulator whose market follows the test's clock at one market minute a real minute.
struct StreamFixture {
  // with_clock is called while simulator is being initialised and reads the member clock. That
  // works only because clock is declared first and so already exists.
  explicit StreamFixture(sim::SimConfig config = {}) : simulator(with_clock(std::move(config))) {}
  // Overrides the clock and speed even if the caller has set them; the other settings pass
  // through.
  sim::SimConfig with_clock(sim::SimConfig config) {
    config.clock = clock.clock();
    config.speed = 1;
    return config;
  }
  // Moves the market on by `by` and takes the frames the stream sends for it.
  std::vector<Json> advance(WsTestClient& ws, std::chrono::seconds by) {
    // Moves the clock in one step, then reads until the stream falls quiet: up to 600 ms of real
    // time for the first frame and 300 ms for each one after it. An empty result therefore means
    // 600 ms without a frame.
    clock.advance(by);
    std::vector<Json> frames;
    for (auto quiet = milliseconds(600); auto text = ws.receive(quiet); quiet = milliseconds(300))
      frames.push_back(base::parse_json(*text));
    return frames;
  }

  // The order of these members matters. The simulator reads the clock, and the session asks the
  // running simulator for a token; destruction runs the other way round.
  ManualClock clock{kThursdayMorning};
  sim::Simulator simulator;
  ApiSession rest{simulator};
};

// Five handshakes are tried with two tokens, the first of which is revoked when the second is
// issued.
TEST(SimStream, HandshakeNeedsAValidTokenOnTheStreamPath) {
  std::mutex log_mutex;
  std::vector<std::string> log;
  sim::SimConfig config;
  // The simulator may call this from its own threads, hence the lock. The log and its mutex are
  // declared before the fixture so that they outlive the simulator that writes to them.
  config.request_log = [&](const std::string& line) {
    std::lock_guard lock(log_mutex);
    log.push_back(line);
  };
  StreamFixture f(config);
  const std::string issued = f.rest.token();
  const ApiSession newer(f.simulator);  // revokes the first token
  struct Case {
    const char* name;
    std::string url, token;
    int status;  // 0: upgraded
  } cases[] = {
      {"no token", f.simulator.stream_url(), "", 401},
      {"unknown token", f.simulator.stream_url(), "not-issued", 401},
      {"revoked token", f.simulator.stream_url(), issued, 401},
      {"other path", f.simulator.stream_url() + "/x", newer.token(), 404},
      {"current token", f.simulator.stream_url(), newer.token(), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // The constructor throws when the upgrade is refused. Reaching the next line means it was
      // granted, which only the row with status 0 expects; a refusal of that row fails in the
      // handler, where its status is compared with 0.
      WsTestClient ws(c.url, c.token);
      EXPECT_EQ(c.status, 0);
      ws.send("PING");
      EXPECT_EQ(next_frame(ws), Json({{"type", "pong"}}));
    } catch (const WsHandshakeRefused& refused) {
      EXPECT_EQ(refused.status, c.status);
      if (c.status == 401) {
        EXPECT_EQ(base::parse_json(refused.body)["error"].value("code", ""), "invalid-token");
      }
    }
  }
  // Refused handshakes are not counted as connections. The wrong path counts as refused, together
  // with the three bad tokens.
  EXPECT_EQ(f.simulator.stats().stream.connections, 1u);
  EXPECT_EQ(f.simulator.stats().stream.refused, 4u);
  std::lock_guard lock(log_mutex);
  for (const char* line : {"GET /ws/v1 401", "GET /ws/v1/x 404", "GET /ws/v1 101"})
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  // The revoked token did travel in one of the handshakes, so this shows that the log keeps it
  // out.
  for (const auto& line : log) EXPECT_EQ(line.find(issued), std::string::npos) << line;
  EXPECT_EQ(f.simulator.endpoints().stream_base, f.simulator.stream_url());
}

TEST(SimStream, ADeclarationReplacesTheSetAndIsAcknowledged) {
  StreamFixture f;
  const std::string a = f.simulator.catalog().all()[0].code;
  const std::string b = f.simulator.catalog().all()[1].code;
  WsTestClient ws(f.simulator.stream_url(), f.rest.token());
  // Four trade codes and one book code: two trades and the book are accepted. "999999" and "AAPL"
  // fail for different reasons, an unknown stock and a symbol that does not belong to the market.
  ws.send(declaration({a, b, "999999", "AAPL"}, {a}, "req-1"));
  const Json ack = next_reply(ws);
  EXPECT_EQ(ack.value("type", ""), "subscriptions");
  EXPECT_EQ(ack.value("id", ""), "req-1");
  // The accepted topics are listed in the order declared, trades before books. Rejected codes do
  // not stop the rest of the declaration from taking effect.
  EXPECT_EQ(ack["subscribed"], Json({"trade:kr:" + a, "trade:kr:" + b, "orderbook:kr:" + a}));
  ASSERT_EQ(ack["rejected"].size(), 2u);
  EXPECT_EQ(ack["rejected"][0]["target"], "trade:kr:999999");
  EXPECT_EQ(ack["rejected"][0]["code"], "stock-not-found");
  EXPECT_EQ(ack["rejected"][1]["code"], "symbol-market-mismatch");

  std::set<std::string> topics;
  for (const Json& frame : f.advance(ws, std::chrono::seconds(30)))
    topics.insert(frame.value("topic", ""));
  // Equality works both ways: each accepted topic sent something within half a market minute, and
  // no rejected one did.
  EXPECT_EQ(topics, (std::set<std::string>{"trade:kr:" + a, "trade:kr:" + b, "orderbook:kr:" + a}));

  ws.send("[]");  // drops everything, and no id to echo
  const Json emptied = next_reply(ws);
  EXPECT_FALSE(emptied.contains("id"));
  EXPECT_EQ(emptied["subscribed"], Json::array());
  // The acknowledgement alone could claim an empty set; the silence while the market moves shows
  // that the set is gone.
  EXPECT_TRUE(f.advance(ws, std::chrono::seconds(30)).empty());
}

// Each bad frame follows one valid declaration, and the frames at the end show that the
// subscription survived them all.
TEST(SimStream, MalformedFramesAreRefusedAndTheSetIsKept) {
  StreamFixture f;
  WsTestClient ws(f.simulator.stream_url(), f.rest.token());
  ws.send(declaration({"005930"}, {}));
  ASSERT_EQ(next_reply(ws).value("type", ""), "subscriptions");
  const struct {
    const char* frame;
    const char* code;
  } cases[] = {
      {"not json", "wrong-format"},
      {R"({"type":"trade:kr","codes":["005930"]})", "wrong-format"},
      {R"([{"id":"m"},"trade:kr"])", "wrong-format"},
      {R"([{"id":"m"},{"codes":["005930"]}])", "no-type"},
      {R"([{"id":"m"},{"type":"quote:kr","codes":["005930"]}])", "invalid-type"},
      {R"([{"id":"m"},{"type":"trade:kr"}])", "no-codes"},
      {R"([{"id":"m"},{"type":"trade:kr","codes":[]}])", "no-codes"},
      {R"([{"id":"m"},{"type":"trade:kr","codes":[5930]}])", "wrong-format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    ws.send(c.frame);
    const Json reply = next_reply(ws);
    EXPECT_EQ(error_code_of(reply), c.code);
    // The id comes back whenever the frame is an array that carries one, even if a later element
    // is the bad one. Text that is not JSON, or a bare object, gives no id to echo.
    if (std::string_view(c.frame).find(R"("id":"m")") != std::string_view::npos) {
      EXPECT_EQ(reply.value("id", ""), "m");
    }
    std::this_thread::sleep_for(milliseconds(210));  // within five declarations a second
  }
  // The earlier set still stands.
  const auto frames = f.advance(ws, std::chrono::seconds(30));
  ASSERT_FALSE(frames.empty());
  EXPECT_EQ(frames.back().value("topic", ""), "trade:kr:005930");
}

// Over a few market minutes the stream sends each trade as it happens, and
// the REST answer of the same moment lists the same trades, newest first.
TEST(SimStream, StreamedTradesAreTheTradesRouteAndTheBookIsTheBookRoute) {
  StreamFixture f;
  const std::string code = f.simulator.catalog().scripted().front()->code;
  WsTestClient ws(f.simulator.stream_url(), f.rest.token());
  // The clock has not moved yet, so this is also the market's moment of the declaration. The
  // strict comparison further down excludes even a trade stamped exactly then.
  const base::Instant subscribed_at = f.clock.now();
  ws.send(declaration({code}, {code}));
  ASSERT_EQ(next_reply(ws).value("type", ""), "subscriptions");

  std::vector<Json> trades, books;
  // Eighteen steps of ten seconds make three market minutes. Each step reads until the stream is
  // quiet, so the REST requests afterwards see the moment of the last streamed frame.
  for (int step = 0; step < 18; ++step)
    for (Json& frame : f.advance(ws, std::chrono::seconds(10))) {
      ASSERT_EQ(frame.value("type", ""), "message");
      (frame["topic"] == "trade:kr:" + code ? trades : books).push_back(frame["data"]);
    }
  ASSERT_GE(trades.size(), 40u);
  ASSERT_FALSE(books.empty());
  EXPECT_GT(base::parse_iso8601(trades.front().value("timestamp", ""))->instant(),
            subscribed_at);  // nothing from before the declaration

  const Json rest_trades =
      json_of(f.rest.get("/api/v1/trades", {{"symbol", code}, {"count", "50"}}))["result"];
  // The stream starts at the declaration, while REST may reach back further or be cut at 50. With
  // 45 streamed trades only the newest 45 of the REST list are compared.
  const std::size_t n = std::min<std::size_t>(rest_trades.size(), trades.size());
  // Frames arrive oldest first and REST lists the newest first, so entry i is matched with the one
  // i places from the end of the streamed list.
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_EQ(rest_trades[i], trades[trades.size() - 1 - i]) << "trade " << i << " from the newest";

  Json rest_book = json_of(f.rest.get("/api/v1/orderbook", {{"symbol", code}}))["result"];
  // The last book frame holds the present book. Only its two sides are compared, not the other
  // fields.
  Json streamed_book = books.back();
  EXPECT_EQ(rest_book["asks"], streamed_book["asks"]);
  EXPECT_EQ(rest_book["bids"], streamed_book["bids"]);

  const auto stats = f.simulator.stats().stream;
  EXPECT_EQ(stats.declarations, 1u);
  // The server counts as many frames as arrived here, so none was lost on the way or left unread.
  EXPECT_EQ(stats.trade_frames, trades.size());
  EXPECT_EQ(stats.book_frames, books.size());
  EXPECT_EQ(stats.open, 1u);
}

// One connection has never declared anything and the other has a live subscription; stopping must
// end both without waiting for the peers.
TEST(SimStream, StoppingTheSimulatorEndsItsConnectionsAtOnce) {
  StreamFixture f;
  WsTestClient first(f.simulator.stream_url(), f.rest.token());
  WsTestClient second(f.simulator.stream_url(), f.rest.token());
  second.send(declaration({f.simulator.catalog().all()[0].code}, {}));
  ASSERT_EQ(next_reply(second).value("type", ""), "subscriptions");
  const auto started = std::chrono::steady_clock::now();
  f.simulator.stop();
  // Measured on the steady clock, since the fixture's manual clock would show no time passing.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_TRUE(first.wait_closed(milliseconds(1'000)));
  EXPECT_TRUE(second.wait_closed(milliseconds(1'000)));
  EXPECT_EQ(f.simulator.stats().stream.open, 0u);
}

// at() throws if the catalog is too small, so the limits test below needs at least 101 stocks.
// Ranges that do not overlap give distinct codes.
std::vector<std::string> codes_from(const sim::Simulator& simulator, std::size_t first,
                                    std::size_t count) {
  std::vector<std::string> out;
  for (std::size_t i = first; i < first + count; ++i)
    out.push_back(simulator.catalog().all().at(i).code);
  return out;
}

TEST(SimStreamLimits, DeclarationsAFewASecondAndAHundredSubscriptions) {
  StreamFixture f;
  WsTestClient ws(f.simulator.stream_url(), f.rest.token());
  const std::string code = codes_from(f.simulator, 0, 1)[0];
  // All six are sent before any reply is read, so that they fall within one second. The ids show
  // that the sixth is the one refused.
  for (int i = 1; i <= 6; ++i) ws.send(declaration({code}, {}, "d" + std::to_string(i)));
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(next_reply(ws).value("type", ""), "subscriptions") << i;
  const Json sixth = next_reply(ws);
  EXPECT_EQ(error_code_of(sixth), "rate-limit-exceeded");
  EXPECT_EQ(sixth.value("id", ""), "d6");

  // A real pause: the test's clock stands still here, yet the allowance comes back, so it is
  // counted in real time.
  std::this_thread::sleep_for(milliseconds(1'100));
  // Fifty codes on each channel fill the hundred; a rejected code takes none.
  auto trades = codes_from(f.simulator, 0, 50), books = codes_from(f.simulator, 50, 50);
  // 101 codes are sent, but the unknown one is rejected and exactly 100 subscriptions remain.
  trades.push_back("999999");
  ws.send(declaration(trades, books, "full"));
  const Json full = next_reply(ws);
  EXPECT_EQ(full["subscribed"].size(), 100u);
  EXPECT_EQ(full["rejected"].size(), 1u);
  // A fifty-first valid book code makes 101. The whole declaration is then refused, not just the
  // code that was too many.
  books.push_back(codes_from(f.simulator, 100, 1)[0]);
  ws.send(declaration(trades, books, "over"));
  const Json over = next_reply(ws);
  EXPECT_EQ(error_code_of(over), "too-many-topics");
  EXPECT_EQ(over.value("id", ""), "over");
  // The hundred still stand: the last book code of the refused set never comes.
  std::set<std::string> topics;
  for (const Json& frame : f.advance(ws, std::chrono::seconds(20)))
    topics.insert(frame.value("topic", ""));
  // books[49] belongs to the set that still stands and books[50] only to the refused one, so the
  // pair tells which set is in force.
  EXPECT_TRUE(topics.contains("orderbook:kr:" + books[49]));
  EXPECT_FALSE(topics.contains("orderbook:kr:" + books[50]));
}

TEST(SimStreamLimits, AThirdConnectionOfAClientGetsTooMany) {
  StreamFixture f;
  WsTestClient first(f.simulator.stream_url(), f.rest.token());
  // Held by pointer so that this connection can be closed in the middle of the test.
  auto second = std::make_unique<WsTestClient>(f.simulator.stream_url(), f.rest.token());
  WsTestClient third(f.simulator.stream_url(), f.rest.token());
  // The third handshake succeeds, so its constructor does not throw. The refusal arrives as an
  // error frame, and the connection is then closed with 1008, the code for a policy violation.
  EXPECT_EQ(error_code_of(next_frame(third)), "too-many");
  EXPECT_TRUE(third.wait_closed(kWait));
  EXPECT_EQ(third.close_code(), 1008);
  for (WsTestClient* ws : {&first, second.get()}) {
    ws->send("PING");
    EXPECT_EQ(next_frame(*ws).value("type", ""), "pong");
  }
  // Once one of the two has gone, a new connection is taken.
  second.reset();
  // The server takes a moment to notice that the peer has gone. Connecting before its count falls
  // would be refused again, so the count is polled, for at most kWait.
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (f.simulator.stats().stream.open > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(10));
  WsTestClient again(f.simulator.stream_url(), f.rest.token());
  again.send("PING");
  EXPECT_EQ(next_frame(again).value("type", ""), "pong");
  const auto stats = f.simulator.stats().stream;
  // The first, the second and the last connection count; the one turned away appears only under
  // refused.
  EXPECT_EQ(stats.connections, 3u);
  EXPECT_EQ(stats.refused, 1u);
}

TEST(SimStreamLimits, AConnectionThatSendsNothingIsClosedAndPingsKeepOneOpen) {
  sim::SimConfig config;
  // Far below the time the loop takes, so the idle limit is passed more than twice in about one
  // real second.
  config.stream_idle_limit = milliseconds(400);
  StreamFixture f(config);
  WsTestClient pinging(f.simulator.stream_url(), f.rest.token());
  WsTestClient silent(f.simulator.stream_url(), f.rest.token());
  silent.send(declaration({codes_from(f.simulator, 0, 1)[0]}, {}));
  // A ping about every 100 ms stays well inside the 400 ms limit, so this connection must still be
  // open at the end.
  for (int i = 0; i < 10; ++i) {
    pinging.send("PING");
    EXPECT_EQ(next_frame(pinging).value("type", ""), "pong");
    std::this_thread::sleep_for(milliseconds(100));
  }
  // Frames the server sends (the acknowledgement) do not count as heard.
  EXPECT_TRUE(silent.wait_closed(kWait));
  EXPECT_EQ(silent.close_code(), 1000);
  EXPECT_EQ(silent.close_reason(), "idle");
  EXPECT_FALSE(pinging.closed());
}

TEST(SimStreamFaults, ClosingEveryConnectionWithAndWithoutServerShutdown) {
  StreamFixture f;
  const struct {
    const char* name;
    bool announce;
    bool by_route;
  } cases[] = {{"announced, by the control route", true, true}, {"unannounced", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WsTestClient ws(f.simulator.stream_url(), f.rest.token());
    ws.send("PING");
    // The pong shows that the server is serving this connection before it is told to close it.
    ASSERT_EQ(next_frame(ws).value("type", ""), "pong");
    if (c.by_route) {
      // The control route takes its JSON as the text of a form field named "json", not as the
      // request body.
      const auto answer = base::HttpClient::post_form(f.simulator.base_url() + "/sim/stream/close",
                                                      {{"json", R"({"shutdown": true})"}});
      EXPECT_EQ(answer.status, 200);
    } else {
      f.simulator.close_stream_connections(c.announce);
    }
    // The two ways differ in the error frame sent ahead of the close. Both end with 1001, the code
    // for an endpoint going away.
    if (c.announce) {
      EXPECT_EQ(error_code_of(next_frame(ws)), "server-shutdown");
    }
    EXPECT_TRUE(ws.wait_closed(kWait));
    EXPECT_EQ(ws.close_code(), 1001);
  }
  // A new connection is served as before.
  WsTestClient after(f.simulator.stream_url(), f.rest.token());
  after.send("PING");
  EXPECT_EQ(next_frame(after).value("type", ""), "pong");
}

TEST(SimStreamFaults, DroppedFramesAndAStalledConnection) {
  StreamFixture f;
  const std::string code = f.simulator.catalog().scripted().front()->code;
  WsTestClient ws(f.simulator.stream_url(), f.rest.token());
  ws.send(declaration({code}, {code}));
  ASSERT_EQ(next_reply(ws).value("type", ""), "subscriptions");

  sim::FaultSettings faults;
  // Set before the clock first moves, so every data frame of this test falls under the drop rate
  // and the totals below can be compared.
  faults.stream_drop_rate = 0.5;
  f.simulator.set_faults(faults);
  std::size_t received = 0;
  for (int step = 0; step < 6; ++step) received += f.advance(ws, std::chrono::seconds(20)).size();
  const auto stats = f.simulator.stats().stream;
  // Dropped frames are left out of the sent counts and kept in a counter of their own.
  EXPECT_EQ(received, stats.trade_frames + stats.book_frames);
  // Half are dropped on average, but the number varies. With 100 received, 51 to 199 dropped would
  // pass, which keeps the share between about a third and two thirds.
  EXPECT_GT(stats.dropped_frames, received / 2);
  EXPECT_LT(stats.dropped_frames, received * 2);

  faults.stream_drop_rate = 0;
  faults.stream_stall = true;
  f.simulator.set_faults(faults);
  // Asked during the stall on purpose: the checks after it show that this PING is discarded and
  // not answered late.
  ws.send("PING");
  EXPECT_TRUE(f.advance(ws, std::chrono::seconds(30)).empty()) << "nothing while stalled";
  EXPECT_FALSE(ws.closed());

  // The answer to a new PING comes before the market moves on (the server
  // pushes trades as the clock moves, in no set order with its replies); the
  // one asked while stalled never comes.
  f.simulator.set_faults({});
  ws.send("PING");
  EXPECT_EQ(next_reply(ws), Json({{"type", "pong"}}));
  const auto resumed = f.advance(ws, std::chrono::seconds(30));
  ASSERT_FALSE(resumed.empty());
  for (const Json& frame : resumed)
    EXPECT_NE(frame.value("type", ""), "pong") << "the stalled pong is never sent";
  // Trades come again, none from the stalled stretch.
  const base::Instant stalled_until = f.clock.now() - std::chrono::seconds(30);
  // The clock has moved 30 seconds since the stall ended, so stalled_until is the moment of its
  // end. Trades stamped at or before it would be held-back ones.
  std::size_t trades = 0;
  for (const Json& frame : resumed)
    if (frame.value("topic", "") == "trade:kr:" + code) {
      ++trades;
      EXPECT_GT(base::parse_iso8601(frame["data"].value("timestamp", ""))->instant(),
                stalled_until);
    }
  // Without this the loop could pass by finding no trade at all.
  EXPECT_GT(trades, 0u);
}

// The fault acts in two ways: a connection already open gets an error frame and a close, while a
// new handshake is refused with HTTP 403 before any upgrade.
TEST(SimStreamFaults, BlockedAtTheEdge) {
  StreamFixture f;
  WsTestClient open(f.simulator.stream_url(), f.rest.token());
  sim::FaultSettings faults;
  faults.stream_edge_blocked = true;
  f.simulator.set_faults(faults);
  EXPECT_EQ(error_code_of(next_frame(open)), "edge-blocked");
  EXPECT_TRUE(open.wait_closed(kWait));
  EXPECT_EQ(open.close_code(), 1008);
  try {
    WsTestClient refused(f.simulator.stream_url(), f.rest.token());
    // Reached only if the constructor did not throw, that is, if the upgrade was granted in spite
    // of the fault.
    ADD_FAILURE() << "upgraded while blocked";
  } catch (const WsHandshakeRefused& e) {
    EXPECT_EQ(e.status, 403);
    EXPECT_EQ(base::parse_json(e.body)["error"].value("code", ""), "edge-blocked");
  }
  // Default settings clear the fault. The connection closed by it does not come back, so a new one
  // is opened to show that service has resumed.
  f.simulator.set_faults({});
  WsTestClient again(f.simulator.stream_url(), f.rest.token());
  again.send("PING");
  EXPECT_EQ(next_frame(again).value("type", ""), "pong");
}

}  // namespace
}  // namespace sim_test
#endif
