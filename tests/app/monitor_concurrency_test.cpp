// Start and stop against a worker in the middle of its cycle. A request of
// the cycle is held at the fake server until the test has done its part.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "monitor_fixture.hpp"

namespace monitor_test {
namespace {

using test_support::kKindAlert;
using test_support::kKindExitSignal;
using test_support::kKindRows;
using test_support::kKindUpdate;
using test_support::Seen;

// Holds the first trades request for one code until released; the rest pass.
// (The universe build asks for no trades, so the one held is the cycle's.)
class HeldRequest {
 public:
  explicit HeldRequest(std::string code) : code_(std::move(code)) {}

  void operator()(const std::string& path, const std::string& code) {
    if (path != "/api/v1/trades" || code != code_ || taken_.exchange(true)) return;
    reached_.set_value();
    released_.wait();
  }
  void await_reached() { reached_.get_future().wait(); }
  void release() { release_.set_value(); }

 private:
  std::string code_;
  std::atomic<bool> taken_{false};
  std::promise<void> reached_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
};

class MonitorConcurrency : public Monitor {};

TEST_F(MonitorConcurrency, StopDuringTheCandidateLoopCutsTheRequestAndEndsTheCycleQuietly) {
  put_stock(qualifying_stock("111110", "알파", 30e9));
  put_stock(qualifying_stock("222220", "베타", 25e9));
  put_stock(qualifying_stock("333330", "감마", 20e9));
  open_position("666660", "손절종목", 10000);
  auto down = qualifying_stock("666660", "손절종목", 1);
  down.prices = price_items(9900);
  down.in_listing = false;
  put_stock(down);
  auto held = std::make_shared<HeldRequest>("222220");
  on_request([held](const std::string& path, const std::string& code) { (*held)(path, code); });

  ASSERT_TRUE(monitor_->start().started);
  held->await_reached();
  monitor_->stop();
  monitor_->wait();  // while the server still holds 베타's request
  held->release();
  const auto messages = drain();

  // The answers that came before the stop give their rows and alerts (their
  // requests were all in flight at once, so 알파 and 감마 may or may not have
  // made it); 베타's request was cut short. No error line.
  ASSERT_GE(messages.size(), 3u);
  const auto rows = std::find_if(messages.begin(), messages.end(), is_rows);
  ASSERT_NE(rows, messages.end());
  std::vector<std::string> codes;
  for (const auto& row : rows->row_list()) codes.push_back(row.code);
  EXPECT_THAT(codes, ::testing::Not(::testing::Contains("222220")));
  std::size_t entry_alerts = 0;
  for (const auto& text : texts_of_kind(messages, kKindAlert))
    if (text.find("진입 신호") != std::string::npos) ++entry_alerts;
  EXPECT_EQ(entry_alerts, codes.size());
  EXPECT_EQ(*(rows + 1),
            Seen::update(fmt::format("마지막 확인: 10:40:00 (후보 {}종목 평가)", codes.size())));
  for (const auto& m : messages)
    EXPECT_THAT(m.text(), ::testing::Not(::testing::HasSubstr("오류")));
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

  int last_checks = 0;
  const auto messages =
      take_until([&](const Seen& m) { return is_last_check(m) && ++last_checks == 2; });
  monitor_->stop();
  monitor_->wait();

  std::vector<std::size_t> rows;
  for (const auto& m : messages)
    if (is_rows(m)) rows.push_back(m.row_list().size());
  // The old cycle's rows (the stop cut 베타's request short, so at most 알파's),
  // then the new one's: the new worker began only after the old one had put
  // its last message.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_LE(rows[0], 1u);
  EXPECT_EQ(rows[1], 2u);
  held->release();
  // Alerted in the first run; suppression outlives the restart.
  EXPECT_EQ(texts_of_kind(messages, kKindAlert).size(), 2u);
}

TEST_F(MonitorConcurrency, ASettingChangedWhileRunningIsUsedAtTheNextRead) {
  settings_.set("poll_seconds", 0);
  open_position("777770", "익절종목", 10000);
  auto up = qualifying_stock("777770", "익절종목", 1);
  up.prices = price_items(10120);
  up.in_listing = false;
  put_stock(up);
  ASSERT_TRUE(monitor_->start().started);

  auto first = take_until([](const Seen& m) { return m.kind == kKindAlert; });
  EXPECT_THAT(first.back().text(), ::testing::HasSubstr("청산비중 40%"));
  settings_.set("take_profit_1_qty_pct", 25.5);
  take_until([](const Seen& m) {
    return m.kind == kKindAlert && m.text().find("청산비중 25.5%") != std::string::npos;
  });
  EXPECT_TRUE(monitor_->is_running());
  monitor_->stop();
  monitor_->wait();
}

}  // namespace
}  // namespace monitor_test
