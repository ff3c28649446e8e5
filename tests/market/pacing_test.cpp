#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "base/stop_event.hpp"
#include "market/operations.hpp"
#include "market/pacing.hpp"
#include "market/rate_limiter.hpp"
#include "market_fixture.hpp"

namespace {

using base::Json;
using market::detail::RateGroup;
using market_test::MarketTest;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

TEST(RateFeedback, ReadsTheServersFigures) {
  struct Case {
    const char* name;
    long status;
    base::Params headers;
    std::optional<int> limit;
    std::optional<milliseconds> hold;
  };
  const milliseconds window = market::detail::RateLimiter::kWindow;
  const Case cases[] = {
      {"nothing said", 200, {}, std::nullopt, std::nullopt},
      {"limit", 200, {{"x-ratelimit-limit", "15"}}, 15, std::nullopt},
      {"limit with a policy", 200, {{"X-RateLimit-Limit", "20;w=1"}}, 20, std::nullopt},
      {"budget left",
       200,
       {{"X-RateLimit-Remaining", "3"}, {"X-RateLimit-Reset", "1"}},
       std::nullopt,
       std::nullopt},
      {"budget spent",
       200,
       {{"X-RateLimit-Remaining", "0"}, {"X-RateLimit-Reset", "0.4"}},
       std::nullopt,
       milliseconds(400)},
      {"spent, no reset", 200, {{"X-RateLimit-Remaining", "0"}}, std::nullopt, window},
      {"429 retry after", 429, {{"Retry-After", "2"}}, std::nullopt, milliseconds(2000)},
      {"429 without retry after", 429, {}, std::nullopt, window},
      {"429 retry after as a date",
       429,
       {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}},
       std::nullopt,
       window},
      {"429 absurd retry after",
       429,
       {{"Retry-After", "86400"}},
       std::nullopt,
       milliseconds(60'000)},
      {"limit nonsense", 200, {{"X-RateLimit-Limit", "-3"}}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::HttpResponse response;
    response.status = c.status;
    response.headers = c.headers;
    const auto feedback = market::detail::_rate_feedback(response);
    EXPECT_EQ(feedback.limit, c.limit);
    EXPECT_EQ(feedback.hold, c.hold);
  }
}

// Answers 429 to a request that would make more than `limit` arrivals within
// any one second, as a server with a sliding window does.
class SlidingWindow {
 public:
  explicit SlidingWindow(int limit) : limit_(limit) {}
  bool admit() {
    std::lock_guard lock(mutex_);
    const auto now = SteadyClock::now();
    while (!arrivals_.empty() && now - arrivals_.front() >= std::chrono::seconds(1))
      arrivals_.pop_front();
    if (static_cast<int>(arrivals_.size()) >= limit_) {
      ++refused_;
      return false;
    }
    arrivals_.push_back(now);
    return true;
  }
  int refused() const {
    std::lock_guard lock(mutex_);
    return refused_;
  }

 private:
  const int limit_;
  mutable std::mutex mutex_;
  std::deque<SteadyClock::time_point> arrivals_;
  int refused_ = 0;
};

void reply_within(SlidingWindow& window, httplib::Response& res, const Json& body) {
  if (window.admit()) {
    test_support::reply_json(res, body);
    return;
  }
  res.set_header("Retry-After", "1");
  test_support::reply_json(res, {{"error", {{"code", "rate-limit-exceeded"}}}}, 429);
}

double seconds_since(SteadyClock::time_point start) {
  return std::chrono::duration<double>(SteadyClock::now() - start).count();
}

class Pacing : public MarketTest {
 protected:
  void SetUp() override {
    MarketTest::SetUp();
    market::set_pacing_enabled(true);
  }
};

TEST_F(Pacing, SequentialRequestsStayInsideTheServersWindow) {
  SlidingWindow window(10);
  server_.get("/api/v1/orderbook", [&](const httplib::Request&, httplib::Response& res) {
    reply_within(window, res, {{"result", {{"asks", Json::array()}, {"bids", Json::array()}}}});
  });
  const auto start = SteadyClock::now();
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(market::fetch_orderbook("005930").ok) << "request " << i;
  EXPECT_EQ(window.refused(), 0);
  EXPECT_GE(seconds_since(start), 4.0);
}

TEST_F(Pacing, RetryAfterHoldsOnlyItsOwnGroup) {
  std::atomic<int> trades{0};
  server_.get("/api/v1/trades", [&](const httplib::Request&, httplib::Response& res) {
    if (++trades == 1) {
      res.set_header("Retry-After", "2");
      test_support::reply_json(
          res, {{"error", {{"code", "rate-limit-exceeded"}, {"message", "too many"}}}}, 429);
      return;
    }
    test_support::reply_json(res, {{"result", Json::array()}});
  });
  market_.serve_all({{"result", Json::array()}});

  const auto refused = market::fetch_recent_trades("005930");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "HTTP 429 rate-limit-exceeded: too many");

  const auto start = SteadyClock::now();
  auto held = std::async(std::launch::async, [&] {
    const auto result = market::fetch_recent_trades("005930");
    return std::make_pair(result.ok, seconds_since(start));
  });
  EXPECT_TRUE(market::fetch_warnings("005930").ok);
  EXPECT_TRUE(market::fetch_candles("005930").ok);
  const double others = seconds_since(start);
  EXPECT_NE(held.wait_for(milliseconds(0)), std::future_status::ready);

  const auto [ok, waited] = held.get();
  EXPECT_TRUE(ok);
  EXPECT_GE(waited, 1.8);
  EXPECT_LT(others, 1.0);
  EXPECT_EQ(trades.load(), 2);
}

TEST_F(Pacing, FollowsTheLimitTheServerAnnounces) {
  SlidingWindow window(2);
  server_.get("/api/v1/stocks/.*", [&](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-RateLimit-Limit", "2");
    reply_within(window, res, {{"result", Json::array()}});
  });
  const auto start = SteadyClock::now();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(market::fetch_warnings("005930").ok) << "request " << i;
  EXPECT_EQ(window.refused(), 0);
  EXPECT_EQ(market::detail::pacing_limit(RateGroup::STOCK), 2);
  EXPECT_GE(seconds_since(start), 0.9);
}

TEST_F(Pacing, SwitchedOffSendsAtOnce) {
  market::set_pacing_enabled(false);
  SlidingWindow window(5);
  server_.get("/api/v1/stocks/.*", [&](const httplib::Request&, httplib::Response& res) {
    reply_within(window, res, {{"result", Json::array()}});
  });
  int refused = 0;
  for (int i = 0; i < 8; ++i) refused += market::fetch_warnings("005930").ok ? 0 : 1;
  EXPECT_EQ(refused, 3);  // nothing held the requests back
}

class PacingConcurrency : public Pacing {};

TEST_F(PacingConcurrency, ThreadsSharingAGroupStayInsideTheWindow) {
  SlidingWindow window(10);
  server_.get("/api/v1/prices", [&](const httplib::Request&, httplib::Response& res) {
    reply_within(window, res, {{"result", Json::array()}});
  });
  std::vector<std::future<int>> failures;
  for (int t = 0; t < 4; ++t)
    failures.push_back(std::async(std::launch::async, [] {
      int failed = 0;
      for (int i = 0; i < 4; ++i) failed += market::fetch_prices({"005930"}).ok ? 0 : 1;
      return failed;
    }));
  int failed = 0;
  for (auto& f : failures) failed += f.get();
  EXPECT_EQ(failed, 0);
  EXPECT_EQ(window.refused(), 0);
}

}  // namespace

namespace market {
namespace {

// A Retry-After hold of a minute, ended by a stop from another thread.
TEST(RateLimiterConcurrency, AStopEndsAHoldAtOnce) {
  detail::RateLimiter limiter(1);
  const auto id = limiter.acquire();
  limiter.release(id, {.limit = std::nullopt, .hold = std::chrono::seconds(60)});
  std::atomic<bool> stop{false};
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop = true;
  });
  const base::StopScope scope(stop);
  EXPECT_THROW(limiter.acquire(), base::StopRequested);
  stopper.join();
}

}  // namespace
}  // namespace market

namespace market {
namespace {

using Clock = detail::RateLimiter::Clock;

double seconds_from(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// With the reserve kept from now on, ordinary requests take what is left: the
// next one waits, a priority one is served at once.
TEST(RateLimiterConcurrency, APriorityRequestNeverWaitsBehindOrdinaryOnes) {
  constexpr int kReserve = detail::RateLimiter::kPriorityReserve;
  constexpr int kLimit = kReserve + 2;
  detail::RateLimiter limiter(kLimit);
  const auto unclaimed_start = Clock::now();
  for (int i = 0; i < kLimit; ++i) limiter.release(limiter.acquire());
  EXPECT_LT(seconds_from(unclaimed_start), 0.5) << "unclaimed, the whole budget is ordinary";
  limiter.reset(kLimit);

  limiter.claim_reserve();
  const auto first = limiter.acquire();
  const auto second = limiter.acquire();
  auto third = std::async(std::launch::async, [&] { return limiter.acquire(); });
  EXPECT_EQ(third.wait_for(milliseconds(200)), std::future_status::timeout)
      << "the last places are kept for the priority lane";

  const auto start = Clock::now();
  std::vector<std::uint64_t> priority;
  for (int i = 0; i < kReserve; ++i) priority.push_back(limiter.acquire(true));
  EXPECT_LT(seconds_from(start), 0.1) << "a request and its retry, both at once";

  // Every place is now taken; the ordinary request goes one window after one ends.
  limiter.release(first);
  const auto third_id = third.get();
  EXPECT_GE(seconds_from(start), 0.9 * detail::RateLimiter::kWindow.count() / 1000.0);
  for (auto id : priority) limiter.release(id);
  for (auto id : {second, third_id}) limiter.release(id);

  // Dropped, the reserve is the scan's again.
  limiter.reset(kLimit);
  limiter.claim_reserve();
  limiter.drop_reserve();
  const auto dropped_start = Clock::now();
  for (int i = 0; i < kLimit; ++i) limiter.release(limiter.acquire());
  EXPECT_LT(seconds_from(dropped_start), 0.5);
}

// The watch has said when it sends next. Until then the kept places are lent,
// as long as they are free again at that moment: far from it the whole budget
// is ordinary; near it, requests whose places would still count then wait, and
// the watch and its retry are served at once.
TEST(RateLimiterConcurrency, TheReserveIsLentUntilThePriorityRequestIsDue) {
  constexpr int kReserve = detail::RateLimiter::kPriorityReserve;
  constexpr int kLimit = kReserve + 2;
  const auto window = detail::RateLimiter::kWindow;
  detail::RateLimiter limiter(kLimit);
  limiter.claim_reserve();
  const auto start = Clock::now();
  const auto due = start + 2 * window + milliseconds(800);
  limiter.priority_due(due);

  for (int i = 0; i < kLimit; ++i) limiter.release(limiter.acquire());
  EXPECT_LT(seconds_from(start), 0.5) << "the kept places are lent while the watch is away";

  // Within a window of the moment, ordinary requests leave the reserve free then.
  std::this_thread::sleep_until(due - window / 2);
  for (int i = 0; i < kLimit - kReserve; ++i) limiter.release(limiter.acquire());
  auto late = std::async(std::launch::async, [&] { return limiter.acquire(); });
  EXPECT_EQ(late.wait_for(milliseconds(200)), std::future_status::timeout)
      << "its place would still count when the watch sends";

  std::this_thread::sleep_until(due);
  const auto sent = Clock::now();
  std::vector<std::uint64_t> priority;
  for (int i = 0; i < kReserve; ++i) priority.push_back(limiter.acquire(true));
  EXPECT_LT(seconds_from(sent), 0.1) << "the lent places came back in time";

  for (auto id : priority) limiter.release(id);
  limiter.drop_reserve();
  limiter.release(late.get());
}

// A watch whose requests get through asks for one place: the scan has the rest.
TEST(RateLimiterConcurrency, AWatchAskingForOnePlaceLeavesTheOtherToTheScan) {
  constexpr int kLimit = detail::RateLimiter::kPriorityReserve + 2;
  detail::RateLimiter limiter(kLimit);
  limiter.claim_reserve();
  limiter.priority_due(Clock::now(), 1);  // due now: kept from now on
  std::vector<std::uint64_t> ordinary;
  for (int i = 0; i < kLimit - 1; ++i) ordinary.push_back(limiter.acquire());
  auto last = std::async(std::launch::async, [&] { return limiter.acquire(); });
  EXPECT_EQ(last.wait_for(milliseconds(200)), std::future_status::timeout);
  const auto start = Clock::now();
  ordinary.push_back(limiter.acquire(true));
  EXPECT_LT(seconds_from(start), 0.1);
  for (auto id : ordinary) limiter.release(id);
  limiter.drop_reserve();
  limiter.release(last.get());
}

// With a budget of one nothing can be kept, but a waiting priority request
// takes the freed place before an ordinary one that waited longer.
TEST(RateLimiterConcurrency, APriorityWaiterGoesFirstWhenAPlaceFrees) {
  detail::RateLimiter limiter(1);
  limiter.claim_reserve();
  const auto held = limiter.acquire();
  std::mutex order_mutex;
  std::vector<std::string> order;
  const auto take = [&](bool priority, const char* name) {
    const auto id = limiter.acquire(priority);
    {
      std::lock_guard lock(order_mutex);
      order.emplace_back(name);
    }
    limiter.release(id);
  };
  std::thread ordinary(take, false, "ordinary");
  std::this_thread::sleep_for(milliseconds(100));
  std::thread priority(take, true, "priority");
  std::this_thread::sleep_for(milliseconds(100));
  limiter.release(held);
  ordinary.join();
  priority.join();
  EXPECT_EQ(order, (std::vector<std::string>{"priority", "ordinary"}));
}

}  // namespace
}  // namespace market

namespace {

// The scan spends the whole prices group; a thread in a priority scope is
// still answered at once, each time.
TEST_F(PacingConcurrency, AWatchThreadIsServedWhileTheScanSpendsTheBudget) {
  market_.serve_all({{"result", Json::array()}});
  std::atomic<bool> scanning{true};
  std::atomic<int> scan_requests{0};
  std::promise<void> claimed;
  std::thread watch([&] {
    market::PriorityScope scope;
    ASSERT_TRUE(market::fetch_prices({"005930"}).ok);  // claims the group before the scan starts
    claimed.set_value();
    double slowest = 0;
    // A watch pass sends one request and the next comes after its place is
    // free again, a window later.
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(milliseconds(1'100));
      const auto start = SteadyClock::now();
      EXPECT_TRUE(market::fetch_prices({"005930", "000660"}).ok);
      slowest = std::max(slowest, seconds_since(start));
    }
    scanning = false;
    EXPECT_LT(slowest, 0.3);
  });
  claimed.get_future().wait();
  std::thread scan([&] {
    while (scanning) {
      EXPECT_TRUE(market::fetch_orderbook("005930").ok);
      ++scan_requests;
    }
  });
  watch.join();
  scan.join();
  // Well beyond one window's budget: the scan was held by the pacing, not idle.
  EXPECT_GT(scan_requests.load(), 20);
}

}  // namespace
