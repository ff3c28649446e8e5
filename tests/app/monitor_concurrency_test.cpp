// Start and stop against a worker in the middle of its cycle. A request of
// the cycle is held at the fake server until the test has done its part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "monitor_fixture.hpp"

namespace monitor_test {
namespace {

using app::KIND_ALERT;
using app::UiMessage;
using ::testing::ElementsAre;

// Holds the first price request for one code until released; the rest pass.
class HeldRequest {
 public:
  explicit HeldRequest(std::string code) : code_(std::move(code)) {}

  void operator()(const std::string& path, const std::string& code) {
    if (holding_) ++requests_while_holding_;
    if (path != "/api/v1/prices" || code != code_ || taken_.exchange(true)) return;
    holding_ = true;
    reached_.set_value();
    released_.wait();
    holding_ = false;
  }
  void await_reached() { reached_.get_future().wait(); }
  void release() { release_.set_value(); }
  int requests_while_holding() const { return requests_while_holding_; }

 private:
  std::string code_;
  std::atomic<bool> taken_{false};
  std::atomic<bool> holding_{false};
  std::atomic<int> requests_while_holding_{0};
  std::promise<void> reached_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

class MonitorConcurrency : public MonitorTest {};

TEST_F(MonitorConcurrency, StopDuringTheCandidateLoopStillFinishesTheCycleOnce) {
  put_stock(qualifying_stock("111110", "알파", 30e9));
  put_stock(qualifying_stock("222220", "베타", 25e9));
  put_stock(qualifying_stock("333330", "감마", 20e9));
  const auto position = open_position("666660", "손절종목", 10000);
  auto down = qualifying_stock("666660", "손절종목", 1);
  down.price_items = price_items(9900);
  down.in_listing = false;
  put_stock(down);
  auto held = std::make_shared<HeldRequest>("222220");
  on_request([held](const std::string& path, const std::string& code) { (*held)(path, code); });

  ASSERT_TRUE(monitor_->start().started);
  held->await_reached();
  monitor_->stop();
  held->release();
  monitor_->wait();
  const auto messages = drain();

  ASSERT_EQ(messages.size(), 7u);
  EXPECT_THAT(messages[3].row_list().size(), 2u);  // 알파 and 베타; 감마 was never evaluated
  EXPECT_EQ(messages[4], UiMessage::update("마지막 확인: 10:40:00 (후보 2종목 평가)"));
  EXPECT_EQ(messages[5].kind, KIND_ALERT);
  EXPECT_EQ(messages[6], UiMessage::exit_signal(position.id));
  EXPECT_EQ(requests_for("/api/v1/prices", "333330"), 0u);
  EXPECT_FALSE(monitor_->is_running());
}

TEST_F(MonitorConcurrency, AStartWhileTheLastWorkerFinishesWaitsForIt) {
  put_stock(qualifying_stock("111110", "알파", 30e9));
  put_stock(qualifying_stock("222220", "베타", 25e9));
  auto held = std::make_shared<HeldRequest>("222220");
  on_request([held](const std::string& path, const std::string& code) { (*held)(path, code); });

  ASSERT_TRUE(monitor_->start().started);
  held->await_reached();
  monitor_->stop();
  const auto restarted = monitor_->start();
  EXPECT_TRUE(restarted.started);
  EXPECT_FALSE(monitor_->start().started);  // running: nothing happens
  // A second worker, if there were one, would be sending its requests now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(held->requests_while_holding(), 0);
  held->release();

  int last_checks = 0;
  const auto messages =
      take_until([&](const UiMessage& m) { return is_last_check(m) && ++last_checks == 2; });
  monitor_->stop();
  monitor_->wait();

  std::vector<std::size_t> rows;
  for (const auto& m : messages)
    if (is_rows(m)) rows.push_back(m.row_list().size());
  EXPECT_THAT(rows, ElementsAre(2u, 2u));  // the old cycle's rows, then the new one's
  // Alerted in the first run; suppression outlives the restart.
  EXPECT_EQ(texts_of_kind(messages, KIND_ALERT).size(), 2u);
}

TEST_F(MonitorConcurrency, ASettingChangedWhileRunningIsUsedAtTheNextRead) {
  settings_.set("poll_seconds", 0);
  open_position("777770", "익절종목", 10000);
  auto up = qualifying_stock("777770", "익절종목", 1);
  up.price_items = price_items(10120);
  up.in_listing = false;
  put_stock(up);
  ASSERT_TRUE(monitor_->start().started);

  auto first = take_until([](const UiMessage& m) { return m.kind == KIND_ALERT; });
  EXPECT_THAT(first.back().text(), ::testing::HasSubstr("청산비중 40%"));
  settings_.set("take_profit_1_qty_pct", 25.5);
  take_until([](const UiMessage& m) {
    return m.kind == KIND_ALERT && m.text().find("청산비중 25.5%") != std::string::npos;
  });
  EXPECT_TRUE(monitor_->is_running());
  monitor_->stop();
  monitor_->wait();
}

}  // namespace
}  // namespace monitor_test
