// The simulator's market-data stream over the wire: the handshake, the
// declarations and their acknowledgements, the data frames against the REST
// answers of the same moment, the peer's limits and the faults.
#ifdef MORU_TEST_STREAM
#include <gtest/gtest.h>

#include <chrono>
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

const base::Instant kThursdayMorning = kst(2026, 3, 19, 10, 0);
constexpr milliseconds kWait{3'000};

// The next frame as JSON; a failure (and null) when none comes in time.
Json next_frame(WsTestClient& ws, milliseconds within = kWait) {
  const auto text = ws.receive(within);
  if (!text) {
    ADD_FAILURE() << "no frame within " << within.count() << " ms";
    return nullptr;
  }
  return base::parse_json(*text);
}

// The next frame that is not market data.
Json next_reply(WsTestClient& ws) {
  for (;;) {
    Json frame = next_frame(ws);
    if (!frame.is_object() || frame.value("type", "") != "message") return frame;
  }
}

std::string declaration(const std::vector<std::string>& trades,
                        const std::vector<std::string>& books, const std::string& id = "") {
  Json d = Json::array();
  if (!id.empty()) d.push_back({{"id", id}});
  if (!trades.empty()) d.push_back({{"type", "trade:kr"}, {"codes", trades}});
  if (!books.empty()) d.push_back({{"type", "orderbook:kr"}, {"codes", books}});
  return d.dump();
}

std::string error_code_of(const Json& frame) {
  if (!frame.is_object() || frame.value("type", "") != "error") return "(not an error frame)";
  return frame["error"].value("code", "");
}

// A simulator whose market follows the test's clock at one market minute a real minute.
struct StreamFixture {
  explicit StreamFixture(sim::SimConfig config = {}) : simulator(with_clock(std::move(config))) {}
  sim::SimConfig with_clock(sim::SimConfig config) {
    config.clock = clock.clock();
    config.speed = 1;
    return config;
  }
  // Moves the market on by `by` and takes the frames the stream sends for it.
  std::vector<Json> advance(WsTestClient& ws, std::chrono::seconds by) {
    clock.advance(by);
    std::vector<Json> frames;
    for (auto quiet = milliseconds(600); auto text = ws.receive(quiet); quiet = milliseconds(300))
      frames.push_back(base::parse_json(*text));
    return frames;
  }

  ManualClock clock{kThursdayMorning};
  sim::Simulator simulator;
  ApiSession rest{simulator};
};

TEST(SimStream, HandshakeNeedsAValidTokenOnTheStreamPath) {
  StreamFixture f;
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
  EXPECT_EQ(f.simulator.stats().stream.connections, 1u);
  EXPECT_EQ(f.simulator.stats().stream.refused, 4u);
  EXPECT_EQ(f.simulator.endpoints().stream_base, f.simulator.stream_url());
}

TEST(SimStream, ADeclarationReplacesTheSetAndIsAcknowledged) {
  StreamFixture f;
  const std::string a = f.simulator.catalog().all()[0].code;
  const std::string b = f.simulator.catalog().all()[1].code;
  WsTestClient ws(f.simulator.stream_url(), f.rest.token());
  ws.send(declaration({a, b, "999999", "AAPL"}, {a}, "req-1"));
  const Json ack = next_reply(ws);
  EXPECT_EQ(ack.value("type", ""), "subscriptions");
  EXPECT_EQ(ack.value("id", ""), "req-1");
  EXPECT_EQ(ack["subscribed"], Json({"trade:kr:" + a, "trade:kr:" + b, "orderbook:kr:" + a}));
  ASSERT_EQ(ack["rejected"].size(), 2u);
  EXPECT_EQ(ack["rejected"][0]["target"], "trade:kr:999999");
  EXPECT_EQ(ack["rejected"][0]["code"], "stock-not-found");
  EXPECT_EQ(ack["rejected"][1]["code"], "symbol-market-mismatch");

  std::set<std::string> topics;
  for (const Json& frame : f.advance(ws, std::chrono::seconds(30)))
    topics.insert(frame.value("topic", ""));
  EXPECT_EQ(topics, (std::set<std::string>{"trade:kr:" + a, "trade:kr:" + b, "orderbook:kr:" + a}));

  ws.send("[]");  // drops everything, and no id to echo
  const Json emptied = next_reply(ws);
  EXPECT_FALSE(emptied.contains("id"));
  EXPECT_EQ(emptied["subscribed"], Json::array());
  EXPECT_TRUE(f.advance(ws, std::chrono::seconds(30)).empty());
}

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
  const base::Instant subscribed_at = f.clock.now();
  ws.send(declaration({code}, {code}));
  ASSERT_EQ(next_reply(ws).value("type", ""), "subscriptions");

  std::vector<Json> trades, books;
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
  const std::size_t n = std::min<std::size_t>(rest_trades.size(), trades.size());
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_EQ(rest_trades[i], trades[trades.size() - 1 - i]) << "trade " << i << " from the newest";

  Json rest_book = json_of(f.rest.get("/api/v1/orderbook", {{"symbol", code}}))["result"];
  Json streamed_book = books.back();
  EXPECT_EQ(rest_book["asks"], streamed_book["asks"]);
  EXPECT_EQ(rest_book["bids"], streamed_book["bids"]);

  const auto stats = f.simulator.stats().stream;
  EXPECT_EQ(stats.declarations, 1u);
  EXPECT_EQ(stats.trade_frames, trades.size());
  EXPECT_EQ(stats.book_frames, books.size());
  EXPECT_EQ(stats.open, 1u);
}

TEST(SimStream, StoppingTheSimulatorEndsItsConnectionsAtOnce) {
  StreamFixture f;
  WsTestClient first(f.simulator.stream_url(), f.rest.token());
  WsTestClient second(f.simulator.stream_url(), f.rest.token());
  second.send(declaration({f.simulator.catalog().all()[0].code}, {}));
  ASSERT_EQ(next_reply(second).value("type", ""), "subscriptions");
  const auto started = std::chrono::steady_clock::now();
  f.simulator.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_TRUE(first.wait_closed(milliseconds(1'000)));
  EXPECT_TRUE(second.wait_closed(milliseconds(1'000)));
  EXPECT_EQ(f.simulator.stats().stream.open, 0u);
}

}  // namespace
}  // namespace sim_test
#endif
