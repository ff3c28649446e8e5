// The cycle's requests in flight at once: a request that hangs or fails costs
// its own candidate a fresh row, not the cycle or the other candidates.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "app/monitor_texts.hpp"
#include "monitor_fixture.hpp"

namespace monitor_test {
namespace {

using app::SignalRow;
using test_support::Seen;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

const std::string kEntryMet = "전략A 조건 충족";

SignalRow row_of(const std::string& name, const std::string& code, const std::string& reason) {
  return {name, code, "KOSPI", 10900, 73, 95, true, reason};
}

// A row kept from `age` ago, marked.
SignalRow stale_row_of(const std::string& name, const std::string& code, std::chrono::seconds age,
                       const std::string& shown_age) {
  SignalRow row = row_of(name, code, "지연 " + shown_age + " · " + kEntryMet);
  row.stale_for = age;
  return row;
}

std::vector<SignalRow> rows_of(const std::vector<Seen>& messages) {
  const auto rows = std::find_if(messages.begin(), messages.end(), is_rows);
  return rows == messages.end() ? std::vector<SignalRow>{} : rows->row_list();
}

std::vector<std::string> warning_lines(const std::vector<Seen>& messages) {
  std::vector<std::string> out;
  for (const auto& m : messages)
    if (m.warning) out.push_back(m.text());
  return out;
}

class MonitorCycle : public Monitor {
 protected:
  void SetUp() override {
    put_stock(qualifying_stock("111110", "알파", 30e9));
    put_stock(qualifying_stock("222220", "베타", 25e9));
    put_stock(qualifying_stock("333330", "감마", 20e9));
  }
};

TEST_F(MonitorCycle, AHangingRequestHoldsItsCandidateAloneAndTheCycleEndsAtItsDeadline) {
  const auto first = run_one_cycle();
  ASSERT_EQ(rows_of(first).size(), 3u);

  // 베타's order book hangs for good: the server holds it until the test ends.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> held{0};
  on_request([&, released](const std::string& path, const std::string& code) {
    if (path == "/api/v1/orderbook" && code == "222220") {
      ++held;
      released.wait();
    }
  });
  clock_.advance(std::chrono::seconds(12));
  const auto second = run_one_cycle();
  EXPECT_EQ(held.load(), 1);  // asked once, still unanswered when the rows came
  release.set_value();

  // The others are fresh; 베타 keeps its last good row with the mark and its age.
  EXPECT_THAT(rows_of(second),
              ElementsAre(row_of("알파", "111110", kEntryMet),
                          stale_row_of("베타", "222220", std::chrono::seconds(12), "12초"),
                          row_of("감마", "333330", kEntryMet)));
  EXPECT_THAT(texts_of_kind(second, test_support::kKindUpdate),
              Contains("마지막 확인: 10:40:12 (후보 2종목 평가, 1종목 응답 실패: 주기 마감까지 "
                       "응답 없음)"));
  EXPECT_THAT(warning_lines(second),
              ElementsAre("응답이 없거나 늦은 1종목은 이전 값으로 표시했습니다 (최대 12초 전 값)"));
  // The chart keeps 베타's last candles too.
  const auto& charts =
      std::get<app::RowsEvent>(std::find_if(second.begin(), second.end(), is_rows)->event).charts;
  ASSERT_TRUE(charts);
  EXPECT_TRUE(charts->contains("222220"));
  // A stale row raises no alert (and the fresh ones are suppressed since the first cycle).
  EXPECT_THAT(texts_of_kind(second, test_support::kKindAlert), IsEmpty());
}

TEST_F(MonitorCycle, AFailingCandidateShowsItsStaleRowAndLeavesTheUniverseAfterTheStatedFailures) {
  ASSERT_EQ(rows_of(run_one_cycle()).size(), 3u);
  change_stock("222220", [](FakeStock& s) { s.trades_status = 503; });

  for (int failed = 1; failed < app::kDropAfterFailedCycles; ++failed) {
    clock_.advance(std::chrono::seconds(30));
    const auto cycle = run_one_cycle();
    const std::string age = failed * 30 < 60 ? "30초" : std::to_string(failed * 30 / 60) + "분";
    ASSERT_THAT(rows_of(cycle),
                ElementsAre(row_of("알파", "111110", kEntryMet),
                            stale_row_of("베타", "222220", std::chrono::seconds(failed * 30), age),
                            row_of("감마", "333330", kEntryMet)))
        << "failed cycle " << failed;
    EXPECT_THAT(texts_of_kind(cycle, test_support::kKindUpdate),
                Contains(::testing::HasSubstr("1종목 응답 실패: HTTP 503: fail")));
  }

  // The failure that reaches the count takes 베타 out; its row goes with it.
  clock_.advance(std::chrono::seconds(30));
  const auto dropped = run_one_cycle();
  EXPECT_THAT(rows_of(dropped), ElementsAre(row_of("알파", "111110", kEntryMet),
                                            row_of("감마", "333330", kEntryMet)));
  EXPECT_THAT(warning_lines(dropped), ElementsAre(app::candidate_dropped_text(
                                          "베타", "222220", app::kDropAfterFailedCycles)));

  const auto asked = requests_for("/api/v1/trades", "222220");
  clock_.advance(std::chrono::seconds(30));
  const auto after = run_one_cycle();
  EXPECT_EQ(requests_for("/api/v1/trades", "222220"), asked);
  EXPECT_EQ(rows_of(after).size(), 2u);
  EXPECT_THAT(warning_lines(after), IsEmpty());
}

TEST_F(MonitorCycle, AFailedSharedPricesRequestKeepsEveryRowAndCountsAgainstNoCandidate) {
  ASSERT_EQ(rows_of(run_one_cycle()).size(), 3u);
  change_stock("111110", [](FakeStock& s) { s.prices_status = 500; });
  // More failed cycles than the count: the shared request is nobody's own failure.
  for (int i = 0; i <= app::kDropAfterFailedCycles; ++i) {
    clock_.advance(std::chrono::seconds(1));
    const auto cycle = run_one_cycle();
    ASSERT_EQ(rows_of(cycle).size(), 3u) << "cycle " << i;
    for (const auto& row : rows_of(cycle)) EXPECT_THAT(row.reason, ::testing::StartsWith("지연 "));
    EXPECT_THAT(texts_of_kind(cycle, test_support::kKindUpdate),
                Contains("마지막 확인: " + base::format_kst_hms(clock_.now()) +
                         " (후보 0종목 평가, 3종목 응답 실패: HTTP 500: fail)"));
  }
  change_stock("111110", [](FakeStock& s) { s.prices_status = 200; });
  EXPECT_THAT(rows_of(run_one_cycle()), Contains(row_of("베타", "222220", kEntryMet)));
}

TEST_F(MonitorCycle, ARebuildUnderFailuresKeepsTheUniverseAndRunsItsChecksInFlight) {
  ASSERT_EQ(rows_of(run_one_cycle()).size(), 3u);
  // At the next build 베타's flow requests fail, as do a newcomer's, and
  // 감마's order book hangs.
  const auto flows_fail = [](FakeStock& s) { s.program_status = s.investor_status = 500; };
  change_stock("222220", flows_fail);
  auto newcomer = qualifying_stock("444440", "델타", 22e9);
  flows_fail(newcomer);
  put_stock(newcomer);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // 알파's bars wait until 베타's are asked: checks one after another would
  // hold them to the time-out.
  std::promise<void> beta_asked;
  std::shared_future<void> asked = beta_asked.get_future().share();
  std::atomic<bool> waited_for_beta{false};
  std::once_flag beta_once;
  std::atomic<bool> alpha_held{false}, gamma_held{false};
  on_request([&, asked, released](const std::string& path, const std::string& code) {
    if (path == "/api/v1/orderbook" && code == "333330" && !gamma_held.exchange(true))
      released.wait_for(std::chrono::seconds(15));
    if (path != "/api/v1/candles") return;
    if (code == "222220") std::call_once(beta_once, [&] { beta_asked.set_value(); });
    if (code == "111110" && !alpha_held.exchange(true))
      waited_for_beta = asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  });
  clock_.advance(std::chrono::minutes(8));  // past the refresh time
  const auto started = std::chrono::steady_clock::now();
  const auto rebuilt = run_one_cycle();
  const auto took = std::chrono::steady_clock::now() - started;
  release.set_value();
  on_request({});

  EXPECT_TRUE(waited_for_beta.load());
  EXPECT_LT(took, std::chrono::seconds(8)) << "the hanging check is given up, not waited out";
  EXPECT_THAT(texts_of_kind(rebuilt, test_support::kKindUpdate),
              Contains(::testing::StartsWith("후보 3개 갱신됨")));
  EXPECT_THAT(rows_of(rebuilt),
              ElementsAre(row_of("알파", "111110", kEntryMet), row_of("베타", "222220", kEntryMet),
                          row_of("감마", "333330", kEntryMet)));
  EXPECT_THAT(warning_lines(rebuilt), Contains(app::universe_unanswered_text(2, 1)));
  EXPECT_EQ(api_.requests_to("/api/v1/stocks/444440/program-trades").size(), 2u)
      << "the newcomer is asked once more within the build";

  // Once its answers come, the newcomer joins at the next build.
  change_stock("444440", [](FakeStock& s) { s.program_status = s.investor_status = 200; });
  clock_.advance(std::chrono::minutes(8));
  EXPECT_EQ(rows_of(run_one_cycle()).size(), 4u);
}

}  // namespace
}  // namespace monitor_test
