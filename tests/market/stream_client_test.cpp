// The stream client against the simulator's stream on loopback: declaring and
// being acknowledged, the frames, reconnecting and declaring again, pacing
// declarations, and what each refusal and fault leads to.
#ifdef MORU_TEST_STREAM
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "market/access_token.hpp"
#include "market/stream_client.hpp"
#include "sim/server/simulator.hpp"
#include "support/scoped_endpoints.hpp"
#include "support/ws_test_client.hpp"

namespace {

using market::StreamState;
using std::chrono::milliseconds;

// What the client's handlers saw, waited on by the test.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::vector<std::string>> acks;
  std::vector<market::StreamTrade> trades;
  std::size_t books = 0;
  std::size_t disconnects = 0;
  std::vector<market::StreamStatus> statuses;

  market::StreamHandlers handlers() {
    const auto note = [this](auto&& change) {
      {
        const std::lock_guard lock(mutex);
        change();
      }
      changed.notify_all();
    };
    return {[=, this](const market::StreamTrade& t) { note([&] { trades.push_back(t); }); },
            [=, this](const market::StreamBook&) { note([&] { ++books; }); },
            [=, this](const std::vector<std::string>& topics) {
              note([&] { acks.push_back(topics); });
            },
            [=, this] { note([&] { ++disconnects; }); },
            [=, this](const market::StreamStatus& s) { note([&] { statuses.push_back(s); }); },
            {}};
  }
  bool wait(const std::function<bool()>& done, milliseconds within = milliseconds(5'000)) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, within, done);
  }
  std::optional<market::StreamStatus> last_status() {
    const std::lock_guard lock(mutex);
    return statuses.empty() ? std::nullopt : std::optional(statuses.back());
  }
  // Waits for a status with this reason (any of those seen so far).
  bool told(std::string_view detail) {
    return wait([&] {
      return std::any_of(statuses.begin(), statuses.end(),
                         [&](const market::StreamStatus& s) { return s.detail == detail; });
    });
  }
  template <class F>
  auto read(F&& f) {
    const std::lock_guard lock(mutex);
    return f();
  }
};

const market::StreamSet kSamsung{{"005930"}, {"005930"}};
const market::StreamSet kTradesOnly005930{{"005930"}, {}};

class StreamClient : public ::testing::Test {
 protected:
  explicit StreamClient(sim::SimConfig config = {}) : simulator_(std::move(config)) {}

  // The n-th stock of the simulator's listing (largest first).
  std::string code(std::size_t n) const { return simulator_.catalog().all().at(n).code; }

  std::string token() const {
    return market::detail::_request_token_with(simulator_.client_id(), simulator_.client_secret())
        .access_token;
  }
  // Limits short enough for a test; the rest as shipped.
  market::StreamOptions options() {
    market::StreamOptions o;
    o.url = simulator_.stream_url();
    o.token = [this] { return token(); };
    o.refused = [this](const std::string& t) {
      const std::lock_guard lock(seen_.mutex);
      refused_.push_back(t);
    };
    o.backoff_first = milliseconds(50);
    o.backoff_longest = milliseconds(200);
    return o;
  }
  bool acknowledged(const market::StreamSet& set, std::size_t times = 1) {
    std::set<std::string> topics;
    for (const auto& c : set.trade_codes) topics.insert("trade:kr:" + c);
    for (const auto& c : set.book_codes) topics.insert("orderbook:kr:" + c);
    return seen_.wait([&] {
      std::size_t n = 0;
      for (const auto& ack : seen_.acks)
        if (std::set<std::string>(ack.begin(), ack.end()) == topics) ++n;
      return n >= times;
    });
  }

  sim::Simulator simulator_;
  test_support::ScopedEndpoints endpoints_{simulator_.endpoints()};
  Seen seen_;
  std::vector<std::string> refused_;
};

TEST_F(StreamClient, DeclaresTheWholeSetAndReadsItsFrames) {
  market::StreamClient client(seen_.handlers(), options());
  client.declare(kSamsung);
  client.start();
  ASSERT_TRUE(acknowledged(kSamsung));
  EXPECT_EQ(client.status().state, StreamState::live);
  EXPECT_EQ(client.status().word(), market::kStreamLiveWord);
  ASSERT_TRUE(seen_.wait([&] { return !seen_.trades.empty() && seen_.books > 0; }));

  const auto trade = seen_.read([&] { return seen_.trades.front(); });
  EXPECT_EQ(trade.code, "005930");
  EXPECT_GT(trade.price, 0);

  // A new set replaces the old one: the order book is dropped.
  const market::StreamSet trades_only{{"005930", code(1)}, {}};
  client.declare(trades_only);
  ASSERT_TRUE(acknowledged(trades_only));
  EXPECT_EQ(client.counters().declarations, 2u);
  EXPECT_EQ(simulator_.stats().stream.connections, 1u);
}

// Codes the server will not stream are named in the status, left out of the
// acknowledged set (so they stay on requests), and the reason goes with the
// next clean answer.
TEST_F(StreamClient, RejectedSubscriptionsAreToldAndLeftOut) {
  market::StreamClient client(seen_.handlers(), options());
  client.declare({{"005930", "999999", "AAPL"}, {"999999"}});
  client.start();
  ASSERT_TRUE(acknowledged(kTradesOnly005930));
  const auto detail = client.status().detail;
  EXPECT_EQ(client.status().state, StreamState::live);
  EXPECT_EQ(detail,
            fmt::format(market::kStreamRejectedText,
                        "trade:kr:999999(stock-not-found), trade:kr:AAPL(symbol-market-mismatch), "
                        "orderbook:kr:999999(stock-not-found)"));
  client.declare(kSamsung);
  ASSERT_TRUE(acknowledged(kSamsung));
  EXPECT_EQ(client.status(), (market::StreamStatus{StreamState::live, {}}));
}

TEST_F(StreamClient, ReconnectsAndDeclaresAgainAfterEveryKindOfClose) {
  market::StreamClient client(seen_.handlers(), options());
  client.declare(kSamsung);
  client.start();
  ASSERT_TRUE(acknowledged(kSamsung));
  simulator_.close_stream_connections(true);  // server-shutdown first
  ASSERT_TRUE(acknowledged(kSamsung, 2));
  simulator_.close_stream_connections(false);  // a bare close
  ASSERT_TRUE(acknowledged(kSamsung, 3));
  EXPECT_EQ(seen_.read([&] { return seen_.disconnects; }), 2u);
  EXPECT_EQ(client.counters().connects, 3u);
  EXPECT_EQ(client.status().state, StreamState::live);
}

TEST_F(StreamClient, ARevokedTokenIsRenewedOnceThenReported) {
  std::vector<std::string> tokens{"revoked-token", token()};
  auto o = options();
  o.token = [&] {
    const std::lock_guard lock(seen_.mutex);
    std::string next = tokens.front();
    if (tokens.size() > 1) tokens.erase(tokens.begin());
    return next;
  };
  {
    market::StreamClient client(seen_.handlers(), o);
    client.declare(kSamsung);
    client.start();
    ASSERT_TRUE(acknowledged(kSamsung));
    EXPECT_EQ(seen_.read([&] { return refused_; }), std::vector<std::string>{"revoked-token"});
  }
  // Refused again after the renewal: down with the reason, and no connection.
  o.token = [] { return std::string("never-issued"); };
  o.backoff_first = o.backoff_longest = milliseconds(60'000);
  market::StreamClient client(seen_.handlers(), o);
  client.start();
  ASSERT_TRUE(seen_.told(market::kStreamAuthText));
  EXPECT_EQ(seen_.last_status()->word(), market::kStreamDownWord);
  EXPECT_EQ(client.counters().connects, 0u);
}

TEST_F(StreamClient, DeclarationsArePacedAndARefusedOneIsSentAgain) {
  // Eight sets in a burst: at most four a second go out, the last one wins,
  // and the server never refuses one.
  {
    market::StreamClient client(seen_.handlers(), options());
    client.start();
    ASSERT_TRUE(seen_.wait([&] { return client.status().state == StreamState::live; }));
    for (std::size_t i = 0; i < 7; ++i) client.declare({{code(i)}, {}});
    client.declare({{code(1), code(2)}, {}});
    ASSERT_TRUE(acknowledged(market::StreamSet{{code(1), code(2)}, {}}));
    EXPECT_LE(client.counters().declarations, 3u);
    EXPECT_EQ(client.counters().faults, 0u);
  }
  // Declared faster than the server allows: the refused set is declared again.
  seen_.read([&] {
    seen_.acks.clear();
    return 0;
  });
  auto o = options();
  o.declare_gap = milliseconds(0);
  o.rate_limited_wait = milliseconds(300);
  market::StreamClient client(seen_.handlers(), o);
  client.start();
  ASSERT_TRUE(seen_.wait([&] { return client.status().state == StreamState::live; }));
  for (std::size_t i = 0; i < 7; ++i) {
    client.declare({{code(i)}, {}});
    std::this_thread::sleep_for(milliseconds(5));
  }
  ASSERT_TRUE(acknowledged({{code(6)}, {}}));
  EXPECT_GE(client.counters().faults, 1u);
}

TEST_F(StreamClient, AStalledConnectionIsReplacedAndTheSetDeclaredAgain) {
  auto o = options();
  o.silence_probe = milliseconds(300);
  o.pong_wait = milliseconds(300);
  o.ack_wait = milliseconds(500);
  market::StreamClient client(seen_.handlers(), o);
  client.declare(kSamsung);
  client.start();
  ASSERT_TRUE(acknowledged(kSamsung));
  auto faults = simulator_.faults();
  faults.stream_stall = true;
  simulator_.set_faults(faults);
  ASSERT_TRUE(seen_.told(market::kStreamStalledText));
  faults.stream_stall = false;
  simulator_.set_faults(faults);
  ASSERT_TRUE(acknowledged(kSamsung, 2));
  EXPECT_EQ(client.status().state, StreamState::live);
}

// The account's connections held by two other programs: the client says so
// and waits long; blocked at the edge: the same, with its own reason.
TEST_F(StreamClient, TooManyConnectionsAndTheEdgeBlockAreReported) {
  test_support::WsTestClient first(simulator_.stream_url(), token());
  test_support::WsTestClient second(simulator_.stream_url(), token());
  {
    market::StreamClient client(seen_.handlers(), options());
    client.start();
    ASSERT_TRUE(seen_.told(market::kStreamTooManyText));
    std::this_thread::sleep_for(milliseconds(300));  // several backoffs, were it retrying
    EXPECT_EQ(simulator_.stats().stream.refused, 1u);
  }
  auto faults = simulator_.faults();
  faults.stream_edge_blocked = true;
  simulator_.set_faults(faults);
  market::StreamClient client(seen_.handlers(), options());
  client.start();
  ASSERT_TRUE(seen_.told(market::kStreamBlockedText));
  EXPECT_EQ(client.status().state, StreamState::down);
}

}  // namespace
#endif
