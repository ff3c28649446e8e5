// The position watch: its own thread and period beside the candidate scan.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "app/monitor_texts.hpp"
#include "app/position_watch.hpp"
#include "monitor_fixture.hpp"
#include "positions/apply_exit.hpp"
#include "positions/exit_rules.hpp"
#include "positions/store.hpp"

namespace monitor_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test_support::kKindAlert;
using test_support::kKindExitSignal;
using test_support::Seen;
using ::testing::HasSubstr;

TEST(PositionWatch, PeriodAndRepeatComeFromTheSettings) {
  struct Case {
    const char* name;
    base::Json watch;  // null: the key is absent, as in files of older versions
    base::Json poll;
    milliseconds period;
    milliseconds repeat;
    milliseconds streamed_repeat;  // between passes: never below the period
  };
  const Case cases[] = {
      {"defaults", nullptr, 20, seconds(2), seconds(20), seconds(20)},
      {"set", 5, 20, seconds(5), seconds(20), seconds(20)},
      {"decimal", 1.5, 20, milliseconds(1500), seconds(20), seconds(20)},
      {"below one second", 0.2, 20, seconds(1), seconds(20), seconds(20)},
      {"above poll_seconds", 30, 20, seconds(20), seconds(20), seconds(20)},
      {"poll_seconds under a second", 2, 0, seconds(1), seconds(0), seconds(1)},
      {"poll_seconds a fraction", nullptr, 0.5, seconds(1), milliseconds(500), seconds(1)},
      {"not a number", "빠르게", 20, seconds(2), seconds(20), seconds(20)},
      {"poll_seconds not a number", 3, "느리게", seconds(3), seconds(20), seconds(20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::AppSettings settings;
    if (!c.watch.is_null()) settings.set(app::kWatchPeriodSetting, c.watch);
    settings.set("poll_seconds", c.poll);
    EXPECT_EQ(app::watch_period(settings), c.period);
    EXPECT_EQ(app::exit_repeat_interval(settings), c.repeat);
    EXPECT_EQ(app::streamed_exit_repeat_interval(settings), c.streamed_repeat);
  }
}

TEST(PositionWatch, UnreadPricesAreToldOnceOnTheThirdPassAndRecoveryOnce) {
  app::WatchLedger ledger;
  EXPECT_FALSE(ledger.price_read("a")) << "nothing to recover from";
  EXPECT_FALSE(ledger.price_unread("a"));
  EXPECT_FALSE(ledger.price_unread("a"));
  EXPECT_FALSE(ledger.price_read("a")) << "two misses were never told";
  for (int pass = 1; pass <= 5; ++pass) EXPECT_EQ(ledger.price_unread("a"), pass == 3) << pass;
  EXPECT_TRUE(ledger.price_read("a"));
  EXPECT_FALSE(ledger.price_read("a"));
  // Closed in between: forgotten, so a new miss counts from one.
  ledger.price_unread("b");
  ledger.price_unread("b");
  ledger.keep_only({"a"});
  EXPECT_FALSE(ledger.price_unread("b"));
}

// A place for asking again at once is kept from the first pass that had to
// ask again until a run of passes gets through at the first try.
TEST(PositionWatch, ARetryPlaceIsKeptForAWhileAfterAPassThatAskedAgain) {
  app::WatchLedger ledger;
  EXPECT_EQ(ledger.places_wanted(), 1);
  EXPECT_EQ(ledger.places_after_pass(1), 1);
  EXPECT_EQ(ledger.places_after_pass(2), 2);
  for (int pass = 1; pass < app::kPassesKeepingARetryPlace; ++pass)
    ASSERT_EQ(ledger.places_after_pass(1), 2) << pass;
  EXPECT_EQ(ledger.places_after_pass(3), 2) << "asked again once more: the run starts over";
  for (int pass = 1; pass <= app::kPassesKeepingARetryPlace; ++pass) ledger.places_after_pass(1);
  EXPECT_EQ(ledger.places_wanted(), 1);
}

// A stock that only the positions hold (not in the listing) at `price`.
FakeStock held_stock(const std::string& code, const std::string& name, double price) {
  auto s = qualifying_stock(code, name, 1);
  s.prices = price_items(price);
  s.in_listing = false;
  return s;
}

bool is_exit_alert_for(const Seen& m, const std::string& code) {
  return m.kind == kKindAlert && m.text().find("(" + code + ") 청산 신호") != std::string::npos;
}

// Holds every request about one code until released.
class Gate {
 public:
  void hold(const std::string&, const std::string& code, const std::string& held) {
    if (code != held) return;
    reached_ = true;
    released_.wait();
  }
  bool reached() const { return reached_; }
  void release() {
    if (!std::exchange(released_once_, true)) release_.set_value();
  }
  ~Gate() { release(); }

 private:
  std::atomic<bool> reached_{false};
  bool released_once_ = false;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

class PositionWatchConcurrency : public Monitor {
 protected:
  PositionWatchConcurrency() { settings_.set(app::kWatchPeriodSetting, 1); }
  // The request hooks read the members below on the server's threads: both
  // sides end before the members go.
  ~PositionWatchConcurrency() override {
    gate_.release();
    monitor_->stop();
    monitor_->wait();
    api_.stop();
  }

  // Waits until `done` holds, reading the queue into `seen`; false after 20 s.
  bool gather_until(std::vector<Seen>& seen, const std::function<bool()>& done) {
    const auto give_up = std::chrono::steady_clock::now() + seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      if (auto m = monitor_->queue().pop_for(milliseconds(20))) seen.emplace_back(std::move(*m));
    }
    return true;
  }
  static std::size_t count(const std::vector<Seen>& seen,
                           const std::function<bool(const Seen&)>& which) {
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), which));
  }

  Gate gate_;
  std::atomic<int> passes_{0};
  std::atomic<int> alerts_at_first_request_{-1};
  std::promise<void> first_request_;
  std::vector<std::string> codes_;
  std::atomic<double> price_{10010};
};

TEST_F(PositionWatchConcurrency, APositionPastItsStopIsAlertedBeforeAnyCandidateIsFetched) {
  put_stock(qualifying_stock("111110", "알파", 30e9));
  open_position("666660", "손절종목", 10000);
  put_stock(held_stock("666660", "손절종목", 9900));
  // At the first request about a candidate, the alert must already be queued
  // (nothing drains the queue until then).
  on_request([this](const std::string&, const std::string& code) {
    if (code == "666660" || alerts_at_first_request_.load() != -1) return;
    int alerts = 0;
    monitor_->queue().for_each(
        [&](const app::MonitorEvent& e) { alerts += is_exit_alert_for(Seen(e), "666660"); });
    alerts_at_first_request_ = alerts;
    first_request_.set_value();
  });
  ASSERT_TRUE(monitor_->start().started);
  ASSERT_EQ(first_request_.get_future().wait_for(seconds(20)), std::future_status::ready);
  EXPECT_EQ(alerts_at_first_request_.load(), 1);
  const auto messages = take_until(is_last_check);
  EXPECT_TRUE(is_exit_alert_for(messages.front(), "666660"));
}

// A candidate request that hangs holds the scan; the watch goes on, and a
// price that crosses the stop meanwhile is alerted while the scan still waits.
TEST_F(PositionWatchConcurrency, ACrossingIsAlertedWhileACandidateRequestHangs) {
  put_stock(qualifying_stock("111110", "알파", 30e9));
  const auto held = open_position("666660", "보유종목", 10000);
  put_stock(held_stock("666660", "보유종목", 10050));
  on_request([this](const std::string& path, const std::string& code) {
    if (path == "/api/v1/trades") gate_.hold(path, code, "111110");  // the evaluation alone asks
  });
  ASSERT_TRUE(monitor_->start().started);
  std::vector<Seen> seen;
  ASSERT_TRUE(gather_until(seen, [&] { return gate_.reached(); }));
  EXPECT_EQ(count(seen, [](const Seen& m) { return m.kind == kKindAlert; }), 0u);

  change_stock("666660", [](FakeStock& s) { s.prices = price_items(9910); });
  ASSERT_TRUE(gather_until(seen, [&] {
    return count(seen, [](const Seen& m) { return m.kind == kKindExitSignal; }) > 0;
  }));
  EXPECT_EQ(count(seen, [](const Seen& m) { return is_exit_alert_for(m, "666660"); }), 1u);
  EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), is_last_check)) << "the scan is still held";
  const auto signal = std::find_if(seen.begin(), seen.end(),
                                   [](const Seen& m) { return m.kind == kKindExitSignal; });
  ASSERT_NE(signal, seen.end());
  EXPECT_EQ(*signal, Seen::exit_signal(held.id));
  gate_.release();
}

// Against the monitor's clock: the same rule again only poll_seconds later;
// another rule at once.
TEST_F(PositionWatchConcurrency, ARuleThatKeepsHoldingIsAlertedOncePerPollSeconds) {
  settings_.set("poll_seconds", 30);
  open_position("666660", "보유종목", 10000);
  put_stock(held_stock("666660", "보유종목", 10120));  // the first take-profit
  on_request([this](const std::string& path, const std::string& code) {
    if (path == "/api/v1/prices" && code == "666660") ++passes_;
  });
  std::atomic<int>& passes = passes_;
  const auto alerts = [](const std::vector<Seen>& seen, const char* reason) {
    return count(seen, [&](const Seen& m) {
      return is_exit_alert_for(m, "666660") && m.text().find(reason) != std::string::npos;
    });
  };
  ASSERT_TRUE(monitor_->start().started);
  std::vector<Seen> seen;
  ASSERT_TRUE(gather_until(seen, [&] { return passes >= 3; }));
  ASSERT_TRUE(gather_until(seen, [&] { return monitor_->queue().size() == 0; }));
  EXPECT_EQ(alerts(seen, "1차익절"), 1u) << "three passes, one alert";

  clock_.advance(seconds(29));
  int at = passes;
  ASSERT_TRUE(gather_until(seen, [&] { return passes >= at + 2; }));
  EXPECT_EQ(alerts(seen, "1차익절"), 1u) << "29 seconds later";

  // A new reason does not wait for the first one's interval.
  change_stock("666660", [](FakeStock& s) { s.prices = price_items(9900); });
  ASSERT_TRUE(gather_until(seen, [&] { return alerts(seen, "고정손절") == 1; }));

  clock_.advance(seconds(1));
  change_stock("666660", [](FakeStock& s) { s.prices = price_items(10120); });
  ASSERT_TRUE(gather_until(seen, [&] { return alerts(seen, "1차익절") == 2; }))
      << "30 seconds after the first";
  at = passes;
  ASSERT_TRUE(gather_until(seen, [&] { return passes >= at + 2; }));
  EXPECT_EQ(alerts(seen, "1차익절"), 2u);
  EXPECT_EQ(alerts(seen, "고정손절"), 1u);
}

TEST_F(PositionWatchConcurrency, ThreeUnreadPassesGiveOneWarningAndRecoveryClearsIt) {
  const auto held = open_position("666660", "보유종목", 10000);
  auto stock = held_stock("666660", "보유종목", 9900);
  stock.prices_status = 503;
  put_stock(stock);
  on_request([this](const std::string& path, const std::string& code) {
    if (path == "/api/v1/prices" && code == "666660") ++passes_;
  });
  std::atomic<int>& requests = passes_;  // every request, tries within a pass included
  const auto unwatched = [](const Seen& m) {
    return m.text().starts_with("청산 감시 중단: 보유종목(666660)");
  };
  ASSERT_TRUE(monitor_->start().started);
  std::vector<Seen> seen;
  ASSERT_TRUE(gather_until(seen, [&] { return count(seen, unwatched) == 1; }));
  const auto warning = *std::find_if(seen.begin(), seen.end(), unwatched);
  EXPECT_TRUE(warning.warning);
  EXPECT_THAT(warning.text(), ::testing::StartsWith(
                                  app::position_unwatched_text("보유종목(666660)", 3, "HTTP 503")))
      << warning.text();
  EXPECT_TRUE(warning.warning);
  // Each failed pass asked again within its period.
  EXPECT_GE(requests.load(), 3 * app::kWatchAttempts);
  const int at = requests;
  ASSERT_TRUE(gather_until(seen, [&] { return requests >= at + 2 * app::kWatchAttempts; }));
  EXPECT_EQ(count(seen, unwatched), 1u) << "told once until it recovers";
  EXPECT_EQ(count(seen, [](const Seen& m) { return m.kind == kKindAlert; }), 0u);

  change_stock("666660", [](FakeStock& s) { s.prices_status = 200; });
  ASSERT_TRUE(gather_until(seen, [&] {
    return count(seen, [](const Seen& m) { return m.kind == kKindExitSignal; }) == 1;
  }));
  const auto again = std::find(seen.begin(), seen.end(),
                               Seen::update(app::position_watched_again_text("보유종목(666660)")));
  // A status line, not a warning: the window lets it pass with the next routine line.
  ASSERT_NE(again, seen.end());
  EXPECT_TRUE(is_exit_alert_for(*std::next(again), "666660"));
  EXPECT_EQ(seen.back(), Seen::exit_signal(held.id));
}

TEST_F(PositionWatchConcurrency, AConfirmedExitEndsItsAlertsOnTheNextPass) {
  settings_.set("poll_seconds", 0);  // every pass alerts again
  auto closing = open_position("666660", "정리종목", 10000);
  open_position("777770", "계속종목", 10000);
  put_stock(held_stock("666660", "정리종목", 9900));
  put_stock(held_stock("777770", "계속종목", 10050));
  on_request([this](const std::string& path, const std::string&) {
    if (path == "/api/v1/prices") ++passes_;
  });
  std::atomic<int>& passes = passes_;
  const auto closing_alerts = [](const std::vector<Seen>& seen) {
    return count(seen, [](const Seen& m) { return is_exit_alert_for(m, "666660"); });
  };
  ASSERT_TRUE(monitor_->start().started);
  std::vector<Seen> seen;
  ASSERT_TRUE(gather_until(seen, [&] { return closing_alerts(seen) == 2; }));
  positions::apply_exit(closing,
                        *positions::check_exit(closing, base::Json(9900.0), {}, clock_.now()), 9900,
                        clock_.now());
  // What is queued came before; the pass under way may have read the store
  // before the confirmation.
  while (auto m = monitor_->queue().try_pop()) seen.emplace_back(std::move(*m));
  const std::size_t confirmed_at = closing_alerts(seen);
  const int at = passes;
  ASSERT_TRUE(gather_until(seen, [&] { return passes >= at + 3; }));
  EXPECT_LE(closing_alerts(seen), confirmed_at + 1);
  // The watch still asks about the stock it holds, and only about that.
  EXPECT_GT(requests_for("/api/v1/prices", "777770"), 0u);
}

// The window records entries and confirms exits while the watch raises peaks:
// no write of either side is lost.
TEST_F(PositionWatchConcurrency, PeakUpdatesKeepEntriesAndExitsSavedMeanwhile) {
  settings_.set("poll_seconds", 0);
  std::vector<std::string> codes;
  for (int i = 0; i < 10; ++i) {
    const std::string code = fmt::format("6000{}0", i);
    codes.push_back(code);
    open_position(code, "종목" + std::to_string(i), 10000);
    put_stock(held_stock(code, "종목" + std::to_string(i), 10010));
  }
  codes_ = codes;
  on_request([this](const std::string& path, const std::string& code) {
    if (path != "/api/v1/prices") return;
    if (std::find(codes_.begin(), codes_.end(), code) == codes_.end()) return;
    if (code == codes_.front()) ++passes_;
    change_stock(code, [&](FakeStock& s) { s.prices = price_items(price_.load()); });
  });
  std::atomic<double>& price = price_;
  std::atomic<int>& passes = passes_;
  ASSERT_TRUE(monitor_->start().started);
  std::vector<Seen> seen;
  std::vector<std::string> entered;
  const auto start_passes = passes.load();
  while (passes < start_passes + 3) {
    price = price + 1;  // every pass finds a new peak for every position
    if (entered.size() < 20) entered.push_back(open_position("700000", "새종목", 10000).id);
    auto open = positions::list_open_positions();
    auto it = std::find_if(open.begin(), open.end(),
                           [&](const positions::Position& p) { return p.code == codes.front(); });
    if (it != open.end() && it->remaining_pct.get<double>() > 10)
      positions::apply_exit(*it, {std::string(positions::kPartialExit), "부분", 10, std::nullopt},
                            10000, clock_.now());
    while (auto m = monitor_->queue().try_pop()) seen.emplace_back(std::move(*m));
    std::this_thread::sleep_for(milliseconds(20));
  }
  monitor_->stop();
  monitor_->wait();

  const auto all = positions::list_all_positions();
  for (const auto& id : entered)
    EXPECT_TRUE(std::any_of(all.begin(), all.end(),
                            [&](const positions::Position& p) { return p.id == id; }))
        << "entry " << id;
  const auto first = std::find_if(all.begin(), all.end(), [&](const positions::Position& p) {
    return p.code == codes.front();
  });
  ASSERT_NE(first, all.end());
  EXPECT_EQ(first->events.size(), 9u) << "every confirmed exit kept";
  EXPECT_EQ(first->remaining_pct, base::Json(10));
  for (const auto& p : all)
    if (p.code != "700000") {
      EXPECT_GT(p.peak_price.get<double>(), 10010) << p.code;
    }
}

}  // namespace
}  // namespace monitor_test
