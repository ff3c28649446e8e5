/*
 * Runs the monitor against the scripted market and checks the messages it sends, their order and
 * the requests behind them. Many tests follow one of two patterns: whole runs of a single cycle
 * with the clock moved in between, or a poll_seconds of 0, where cycles follow each other and
 * take_until picks the awaited message. In the second pattern a changed setting or stock can meet
 * a cycle already under way, so messages from before the change may still come first. The last
 * alert and the universe outlive a stop, and several tests rest on that.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include <fmt/chrono.h>

#include "app/monitor.hpp"
#include "app/monitor_texts.hpp"
#include "base/json_file.hpp"
#include "market/credentials.hpp"
#include "market/shared_token.hpp"
#include "market/token_cache.hpp"
#include "monitor_fixture.hpp"
#include "positions/store.hpp"

namespace monitor_test {
namespace {

using app::SignalRow;
using test_support::kKindAlert;
using test_support::kKindExitSignal;
using test_support::kKindRows;
using test_support::kKindUpdate;
using test_support::Seen;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

const std::string kEntryMet = "전략A 조건 충족";

// The figures follow from qualifying_stock, so a change to its candles, price or trades has to be
// matched here. The 100% comes from trades that all count as buys.
std::string entry_alert(const std::string& name, const std::string& code) {
  return "[모루새초단타] " + name + "(" + code +
         ") 진입 신호\n현재가 10,900  점수 73/95\n눌림폭 0.91%  매수체결비중 100%\n"
         "※ 참고용 신호이며, 실제 매수는 직접 판단해 진행하세요.";
}

// The reference points into the message, so it must not be taken from a temporary. std::get throws
// if the message is not a rows event.
const std::shared_ptr<const app::ChartSnapshot>& charts_of(const Seen& m) {
  return std::get<app::RowsEvent>(m.event).charts;
}

SignalRow qualifying_row(const std::string& name, const std::string& code) {
  return {name, code, "KOSPI", 10900, 73, 95, true, kEntryMet};
}

TEST_F(Monitor, StartWithoutCredentialsOnlyReportsTheWarning) {
  // The fixture's constructor has stored credentials, so the token cache is emptied and the shared
  // configuration file removed before the start.
  market::detail::_token_cache().clear();
  std::filesystem::remove(market::SHARED_CONFIG_PATH());

  const auto result = monitor_->start();

  EXPECT_FALSE(result.started);
  ASSERT_TRUE(result.warning);
  EXPECT_EQ(result.warning->title, "설정 필요");
  EXPECT_EQ(result.warning->text, "설정 탭에서 토스증권 API 키를 먼저 등록해주세요.");
  EXPECT_FALSE(monitor_->is_running());
  monitor_->wait();
  EXPECT_THAT(drain(), IsEmpty());
  EXPECT_EQ(api_.request_count() + listing_requests(), 0u);
}

TEST_F(Monitor, OneMonitorAtATimePerSetOfKeys) {
  // A second program on the same keys stands for the console monitor beside the window.
  app::Monitor second(settings_, [this] { return clock_.now(); });
  ASSERT_TRUE(monitor_->start().started);

  const auto refused = second.start();
  EXPECT_FALSE(refused.started);
  ASSERT_TRUE(refused.warning);
  EXPECT_EQ(refused.warning->title, "이미 감시 중");
  EXPECT_EQ(refused.warning->text,
            "같은 토스증권 API 키로 다른 프로그램이 이미 감시 중입니다. 그 프로그램에서 감시를 "
            "중지한 뒤 다시 시작해주세요.");
  EXPECT_FALSE(second.is_running());

  // Other keys are another client, with a budget of their own.
  market::setup_credentials("other-id", "other-secret");
  // Started while the first monitor still runs, so it shows that the limit goes by keys and not by
  // process.
  app::Monitor third(settings_, [this] { return clock_.now(); });
  EXPECT_TRUE(third.start().started);
  third.stop();
  // Puts the first keys back, so that the second monitor meets the same keys it was refused with.
  store_credentials();

  // The keys are free once stop returns: the second monitor starts before the first one has been
  // waited for.
  monitor_->stop();
  EXPECT_TRUE(second.start().started);
  second.stop();
  second.wait();
  monitor_->wait();
}

TEST_F(Monitor, OneCycleGivesUniverseAlertsRowsLastCheckInThatOrder) {
  link_kakao();
  put_stock(qualifying_stock("111110", "알파", 30e9));
  put_stock(qualifying_stock("222220", "베타", 25e9));
  // An empty price list is an answer, not a failure: this stock gives no row and is not counted
  // among the failed ones.
  auto no_price = qualifying_stock("333330", "감마", 24e9);
  no_price.prices = base::Json::array();
  put_stock(no_price);
  auto failing = qualifying_stock("444440", "델타", 23e9);
  failing.trades_status = 500;
  put_stock(failing);
  // The same failing stock under a second code makes two failures with one reason, which the
  // closing line gives once. Its smaller amount puts it last in the universe.
  failing.code = "444441";
  failing.amount = 21e9;
  put_stock(failing);
  // Everything but the warning holds here, so the row keeps its price and score, with the signal
  // off and the unmet condition named.
  auto warned = qualifying_stock("555550", "엡실론", 22e9);
  warned.warnings = base::Json::array({{{"warningType", "OVERHEATED"}}});
  put_stock(warned);

  keep_progress_ = true;
  auto messages = run_one_cycle();

  // The build's progress first: the listing, then each of the six live checks.
  ASSERT_GE(messages.size(), 8u);
  // Six candidates give eight lines: one without counts, then 0/6 to 6/6.
  EXPECT_THAT(texts_of_kind({messages.begin(), messages.begin() + 8}, kKindUpdate),
              ElementsAre("후보 선정 중…", "후보 선정 중… 0/6", "후보 선정 중… 1/6",
                          "후보 선정 중… 2/6", "후보 선정 중… 3/6", "후보 선정 중… 4/6",
                          "후보 선정 중… 5/6", "후보 선정 중… 6/6"));
  messages.erase(messages.begin(), messages.begin() + 8);
  // What is left is the universe line, two alerts, the rows and the closing line. The six
  // candidates split into three with rows, two that failed and one without a price.
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[0], Seen::update("후보 6개 갱신됨 (10:40:00)"));
  EXPECT_EQ(messages[1], Seen::alert(entry_alert("알파", "111110")));
  EXPECT_EQ(messages[2], Seen::alert(entry_alert("베타", "222220")));
  EXPECT_THAT(messages[3].row_list(),
              ElementsAre(qualifying_row("알파", "111110"), qualifying_row("베타", "222220"),
                          SignalRow{"엡실론", "555550", "KOSPI", 10900, 73, 95, false, "",
                                    "미충족: VI·경고상태 아님"}));
  // The two failed requests are told; the stock without a price failed nothing.
  EXPECT_EQ(
      messages[4],
      Seen::update("마지막 확인: 10:40:00 (후보 3종목 평가, 2종목 응답 실패: HTTP 500: fail)"));
  // The rows carry the candles of the candidates that gave a row, for the chart.
  ASSERT_TRUE(charts_of(messages[3]));
  std::vector<std::string> charted;
  for (const auto& [code, series] : *charts_of(messages[3])) charted.push_back(code);
  EXPECT_THAT(charted, ElementsAre("111110", "222220", "555550"));
  const auto& alpha = charts_of(messages[3])->at("111110");
  EXPECT_EQ(alpha.name, "알파");
  EXPECT_EQ(alpha.candles.size(), 40u);
  EXPECT_EQ(alpha.price, 10900);
  EXPECT_EQ(alpha.day_high, 11000);
  EXPECT_THAT(kakao_texts(),
              ElementsAre(entry_alert("알파", "111110"), entry_alert("베타", "222220")));
  // A failing fetch costs the candidate its row, never the rest of its requests.
  EXPECT_EQ(requests_for("/api/v1/orderbook", "444440"), 2u);  // universe check and cycle
  // One prices request for the whole universe, in its order.
  const auto prices = api_.requests_to("/api/v1/prices");
  ASSERT_EQ(prices.size(), 1u);
  // The order is by listing amount, from 30 down to 21 billion, which is why 444441 comes after
  // 555550.
  EXPECT_EQ(prices[0].query_value("symbols"), "111110,222220,333330,444440,555550,444441");
  // Warnings only where the rest of the entry rule held: they can only turn a signal off.
  for (const auto& [code, asked] : {std::pair{"111110", 1u},
                                    {"222220", 1u},
                                    {"555550", 1u},
                                    {"333330", 0u},
                                    {"444440", 0u},
                                    {"444441", 0u}})
    EXPECT_EQ(api_.requests_to(fmt::format("/api/v1/stocks/{}/warnings", code)).size(), asked)
        << code;
}

TEST_F(Monitor, SuppressionCountsFromTheLastAlertAndGatedSignalsRecordNothing) {
  put_stock(qualifying_stock("111110", "알파", 30e9));
  record_losing_trade();

  // The daily loss limit holds entries back: a row with the signal, no alert.
  auto gated = run_one_cycle();
  EXPECT_THAT(texts_of_kind(gated, kKindAlert), IsEmpty());
  // Universe line, rows, closing line: the row in the middle shows the signal although no alert
  // went out.
  ASSERT_EQ(gated.size(), 3u);
  EXPECT_TRUE(gated[1].row_list().at(0).signal);

  settings_.set("daily_loss_limit_pct", 50.0);  // read by the next cycle
  // Had the held-back signal been recorded as alerted, the run 10 seconds later would be silent.
  clock_.advance(std::chrono::seconds(10));
  EXPECT_THAT(texts_of_kind(run_one_cycle(), kKindAlert),
              ElementsAre(entry_alert("알파", "111110")));

  // The limit is inclusive: 300 seconds after the alert is still silent, 301 is not. Together with
  // the first 10 seconds the clock then reads 10:45:11.
  clock_.advance(std::chrono::seconds(300));
  EXPECT_THAT(texts_of_kind(run_one_cycle(), kKindAlert), IsEmpty());

  clock_.advance(std::chrono::seconds(1));
  const auto again = run_one_cycle();
  EXPECT_THAT(texts_of_kind(again, kKindAlert), ElementsAre(entry_alert("알파", "111110")));

  // The universe outlived the runs (built once, 311 s is younger than 7 minutes);
  // the index candles are fetched again by every run.
  EXPECT_THAT(texts_of_kind(gated, kKindUpdate)[0], StartsWith("후보 1개 갱신됨"));
  EXPECT_THAT(texts_of_kind(again, kKindUpdate),
              ElementsAre("마지막 확인: 10:45:11 (후보 1종목 평가)"));
  EXPECT_EQ(api_.requests_to("/api/v1/market-indicators/KOSPI/candles").size(), 4u);
}

TEST_F(Monitor, UniverseIsRebuiltOnceItIsOldEnough) {
  put_stock(qualifying_stock("111110", "알파", 30e9));
  run_one_cycle();
  const auto after_first = listing_requests();

  // The new age of 2 minutes is checked on both sides: at 119 seconds the universe stays, at 120
  // it is rebuilt, with the time 10:42:00 in its line.
  settings_.set("universe_refresh_minutes", 2);
  clock_.advance(std::chrono::seconds(119));
  run_one_cycle();
  EXPECT_EQ(listing_requests(), after_first);

  clock_.advance(std::chrono::seconds(1));
  const auto rebuilt = run_one_cycle();
  EXPECT_GT(listing_requests(), after_first);
  EXPECT_EQ(rebuilt.front(), Seen::update("후보 1개 갱신됨 (10:42:00)"));
}

TEST_F(Monitor, ExitAlertsRepeatEveryPollSecondsAndOnlyThePeakIsStored) {
  settings_.set("poll_seconds", 0);
  settings_.set("take_profit_1_qty_pct", 60.0);
  const auto losing = open_position("666660", "손절종목", 10000);
  const auto rising = open_position("777770", "익절종목", 10000);
  open_position("999990", "시세없음", 10000);  // its price answer has no items
  auto down = qualifying_stock("666660", "손절종목", 1);
  // 9,900 is 1.0% under the entry and so past the 0.8% stop; 10,120 is 1.2% over it and past the
  // 1.0% first target.
  down.prices = price_items(9900);
  // Out of the listing the stock still has a price for the watch but is no candidate, which leaves
  // the universe empty.
  down.in_listing = false;
  put_stock(down);
  auto up = qualifying_stock("777770", "익절종목", 1);
  up.prices = price_items(10120);
  up.in_listing = false;
  put_stock(up);
  const auto stored_before = positions::list_all_positions();

  ASSERT_TRUE(monitor_->start().started);
  int exit_signals = 0;
  // Four exit signals are two passes over the two positions that signal. The third has no price
  // and adds nothing.
  auto messages =
      take_until([&](const Seen& m) { return m.kind == kKindExitSignal && ++exit_signals == 4; });
  monitor_->stop();
  monitor_->wait();

  const std::string stop_text =
      "[모루새초단타] 손절종목(666660) 청산 신호\n사유: 고정손절(-0.8%)\n현재가 9,900  청산비중 "
      "100%\n※ 실제로 정리하신 뒤 [내 포지션] 탭에서 확인 처리해주세요.";
  const std::string profit_text =
      "[모루새초단타] 익절종목(777770) 청산 신호\n사유: 1차익절(+1.0%)\n현재가 10,120  청산비중 "
      "60.0%\n※ 실제로 정리하신 뒤 [내 포지션] 탭에서 확인 처리해주세요.";
  // The scan's messages can fall between those of the watch, so the watch's own kinds are picked
  // out before their order is checked.
  std::vector<Seen> watch;
  for (const auto& m : messages)
    if (m.kind == kKindAlert || m.kind == kKindExitSignal) watch.push_back(m);
  EXPECT_THAT(watch, ElementsAre(Seen::alert(stop_text), Seen::exit_signal(losing.id),
                                 Seen::alert(profit_text), Seen::exit_signal(rising.id),
                                 Seen::alert(stop_text), Seen::exit_signal(losing.id),
                                 Seen::alert(profit_text), Seen::exit_signal(rising.id)));
  // An empty universe still gives its rows and its count.
  const auto rows = std::find_if(messages.begin(), messages.end(), is_rows);
  ASSERT_NE(rows, messages.end());
  EXPECT_THAT(rows->row_list(), IsEmpty());
  EXPECT_EQ(*std::next(rows), Seen::update("마지막 확인: 10:40:00 (후보 0종목 평가)"));

  auto expected = stored_before;
  // The new peak is the one change to the file: 10,120 is above the entry of 10,000, while the
  // losing position's 9,900 raises nothing. Telling of an exit closes no position.
  expected[1].peak_price = 10120.0;
  EXPECT_EQ(positions::list_all_positions(), expected);
  EXPECT_THAT(kakao_texts(), IsEmpty());  // not linked
}

TEST_F(Monitor, RecordsThatDoNotReadCostNoExitAlertAndStayInTheFile) {
  put_stock(qualifying_stock("111110", "알파", 30e9));
  const auto losing = open_position("666660", "손절종목", 10000);
  const auto rising = open_position("777770", "익절종목", 10000);
  open_position("888880", "시각오류", 10000);
  // The last price, 10% below its entry, would call for a stop as well; that position gets a
  // warning instead, since its entry time does not read.
  for (auto [code, price] :
       {std::pair{"666660", 9900.0}, {"777770", 10120.0}, {"888880", 9000.0}}) {
    auto s = qualifying_stock(code, "-", 1);
    s.prices = price_items(price);
    s.in_listing = false;
    put_stock(s);
  }
  base::Json list = base::read_json_file(positions::POSITIONS_PATH()).value();
  // Index 2 is the third position here; the record then put in front moves each position up by
  // one, so later checks find this one at 3.
  list[2]["entry_time"] = "어제 아침";  // reads, but cannot be checked
  list.insert(list.begin(), base::Json{{"id", 5}});
  base::write_json_file(positions::POSITIONS_PATH(), list);

  const std::string bad_record =
      "포지션 파일의 1번째 기록을 읽을 수 없습니다: 'id' 값이 문자열이 아닙니다: 5";
  const Seen gate_line = Seen::warning_update(
      "위험관리 상태를 확인하지 못해 이번 주기에는 진입 알림을 보내지 "
      "않았습니다: " +
      bad_record);
  ASSERT_TRUE(monitor_->start().started);
  const auto messages = take_until([&](const Seen& m) { return m == gate_line; });
  monitor_->stop();
  monitor_->wait();

  // The watch's first pass comes before the scan's first line.
  ASSERT_GE(messages.size(), 6u);
  // One warning for the bad record, an alert and a signal for each of two positions, and one
  // warning for the entry time make six.
  const std::vector<Seen> watch(messages.begin(), messages.begin() + 6);
  EXPECT_EQ(watch[0], Seen::warning_update("청산 감시에서 제외된 포지션 id 5: " + bad_record));
  EXPECT_THAT(watch[1].text(), HasSubstr("손절종목(666660) 청산 신호\n사유: 고정손절(-0.8%)"));
  EXPECT_EQ(watch[2], Seen::exit_signal(losing.id));
  EXPECT_THAT(watch[3].text(), HasSubstr("익절종목(777770) 청산 신호\n사유: 1차익절(+1.0%)"));
  EXPECT_EQ(watch[4], Seen::exit_signal(rising.id));
  EXPECT_EQ(watch[5],
            Seen::warning_update("청산 감시에서 제외된 포지션 시각오류(888880): 'entry_time' 값을 "
                                 "시각으로 읽을 수 없습니다: 어제 아침"));
  EXPECT_TRUE(is_last_check(messages.at(messages.size() - 2)));
  // The window keeps these in view past the next routine line.
  for (int i : {0, 5}) EXPECT_TRUE(watch[i].warning) << watch[i].text();
  EXPECT_TRUE(messages.back().warning);
  EXPECT_FALSE(std::find_if(messages.begin(), messages.end(), is_last_check)->warning);
  // The gate held the entry back; the row still shows the signal.
  EXPECT_THAT(texts_of_kind(messages, kKindAlert),
              Not(::testing::Contains(HasSubstr("진입 신호"))));
  EXPECT_THAT(std::find_if(messages.begin(), messages.end(), is_rows)->row_list(),
              ElementsAre(qualifying_row("알파", "111110")));

  // The peak update rewrote the file around the bad record, which stays as it was.
  const base::Json after = base::read_json_file(positions::POSITIONS_PATH()).value();
  ASSERT_EQ(after.size(), 4u);
  // The records at 0 and 3 are compared with the JSON as written, so a lost or rewritten field
  // would show. The rising position sits at 2 after the shift.
  EXPECT_EQ(after[0], list[0]);
  EXPECT_EQ(after[2]["peak_price"], 10120.0);
  EXPECT_EQ(after[3], list[3]);
}

TEST_F(Monitor, UnreachableKakaoCostsNoAlertAndTheCycleGoesOn) {
  link_kakao();
  {
    test_support::FakeServer closed;  // its port refuses connections once it is gone
    endpoints_.change([&](base::Endpoints& e) { e.kakao_api_base = closed.base_url(); });
  }
  const auto first = open_position("666660", "첫째", 10000);
  const auto second = open_position("777770", "둘째", 10000);
  for (const char* code : {"666660", "777770"}) {
    auto s = qualifying_stock(code, "-", 1);
    s.prices = price_items(9000);
    s.in_listing = false;
    put_stock(s);
  }

  const auto messages = run_one_cycle();

  std::vector<test_support::Kind> kinds;
  for (const auto& m : messages) kinds.push_back(m.kind);
  // The watch's first pass, its KakaoTalk line, then the cycle.
  EXPECT_THAT(kinds, ElementsAre(kKindAlert, kKindExitSignal, kKindAlert, kKindExitSignal,
                                 kKindUpdate, kKindUpdate, kKindRows, kKindUpdate));
  EXPECT_THAT(messages[0].text(), HasSubstr("첫째(666660) 청산 신호"));
  EXPECT_EQ(messages[1], Seen::exit_signal(first.id));
  EXPECT_THAT(messages[2].text(), HasSubstr("둘째(777770) 청산 신호"));
  EXPECT_EQ(messages[3], Seen::exit_signal(second.id));
  // Both failures are told in one line after the pass, not one line per alert.
  EXPECT_THAT(messages[4].text(), StartsWith("카카오톡 전송 실패 2건(알림 창은 표시됨): "));
  for (const auto& m : messages) EXPECT_THAT(m.text(), Not(HasSubstr("오류(다음 주기에 재시도)")));
}

TEST_F(Monitor, AGateThatCannotBeComputedHoldsEntryAlertsBackUntilItReadsAgain) {
  settings_.set("poll_seconds", 0);
  // Text where a number belongs makes the gate fail to compute; the rest of the cycle does not
  // need the value and still gives its rows.
  settings_.set("capital", "십억");
  put_stock(qualifying_stock("111110", "알파", 30e9));
  ASSERT_TRUE(monitor_->start().started);

  const std::string gate_line =
      "위험관리 상태를 확인하지 못해 이번 주기에는 진입 알림을 보내지 않았습니다: 설정 'capital' "
      "값이 숫자가 아닙니다: \"십억\"";
  auto held = take_until([&](const Seen& m) { return m.text() == gate_line; });
  EXPECT_THAT(texts_of_kind(held, kKindAlert), IsEmpty());
  ASSERT_TRUE(std::any_of(held.begin(), held.end(), is_rows));
  EXPECT_THAT(std::find_if(held.begin(), held.end(), is_rows)->row_list(),
              ElementsAre(qualifying_row("알파", "111110")));
  EXPECT_TRUE(is_last_check(held.at(held.size() - 2)));

  // Changed while the monitor runs. A held signal left no record, so the clock need not move
  // before the alert comes.
  settings_.set("capital", 10000000);
  auto recovered = take_until([](const Seen& m) { return m.kind == kKindAlert; });
  EXPECT_EQ(recovered.back(), Seen::alert(entry_alert("알파", "111110")));
  for (const auto& m : recovered) EXPECT_THAT(m.text(), Not(HasSubstr("오류")));
  EXPECT_TRUE(monitor_->is_running());
}

TEST_F(Monitor, AnOkAnswerWithoutItsListFailsTheCycleInsteadOfReadingEmpty) {
  settings_.set("poll_seconds", 0);
  put_stock(qualifying_stock("111110", "알파", 30e9));
  ASSERT_TRUE(monitor_->start().started);
  take_until(is_last_check);

  // Read as an empty list, this answer would pass for a stock without warnings.
  change_stock("111110", [](FakeStock& s) { s.warnings = base::Json::object(); });
  auto failed = take_until([](const Seen& m) { return m.text().starts_with("오류"); });
  // A cycle under way at the change may have read the old answer and ended
  // well; only the cycle that failed counts.
  failed.erase(failed.begin(), std::find_if(failed.rbegin(), failed.rend(), is_last_check).base());
  EXPECT_EQ(failed.back(),
            Seen::warning_update("오류(다음 주기에 재시도): 시세 응답에 'items' 항목이 없습니다"));
  EXPECT_TRUE(failed.back().warning);
  // The failed cycle must send no rows either, unlike a request that ends in an HTTP error, which
  // costs one candidate.
  EXPECT_THAT(failed, Not(::testing::Contains(::testing::Truly(is_rows))));
}

// What a cycle read: data, a refusal of the keys, or nothing from a server that is gone.
TEST_F(Monitor, EachCycleTellsWhetherItReadMarketDataAndRefusedKeysBackOff) {
  settings_.set("poll_seconds", 0);
  // Without this flag the feed and gate events are dropped and the waits below would run out.
  keep_cycle_state_ = true;
  put_stock(qualifying_stock("111110", "알파", 30e9));
  put_stock(qualifying_stock("222220", "베타", 20e9));
  ASSERT_TRUE(monitor_->start().started);
  auto first = take_until([](const Seen& m) { return m.kind == test_support::Kind::feed; });
  const auto& read = std::get<app::FeedEvent>(first.back().event);
  EXPECT_EQ(read.state, app::FeedState::reading);
  EXPECT_EQ(read.last_data, kStart);
  const auto& gate =
      std::get<app::GateEvent>(std::find_if(first.begin(), first.end(), [](const Seen& m) {
                                 return m.kind == test_support::Kind::gate;
                               })->event);
  ASSERT_TRUE(gate.gate);
  EXPECT_TRUE(gate.gate->allow_entry) << "the cycle's gate goes to the window";
  monitor_->stop();
  monitor_->wait();
  // Cycles repeat without a pause, so further feed events may be queued; left there, the wait
  // after the second start could end on one from before the refusal.
  drain();

  // The keys are refused from now on: the cycle stops at the first refusal and
  // the next one waits longer than poll_seconds.
  market::detail::_token_cache().clear();
  market::detail::_forget_shared_token();  // the other programs' copy too
  market_.set_token_answer(401, R"({"error":"invalid_client"})", "application/json");
  const auto asked_before =
      requests_for("/api/v1/prices", "111110") + requests_for("/api/v1/prices", "222220");
  ASSERT_TRUE(monitor_->start().started);
  auto refused = take_until([](const Seen& m) { return m.kind == test_support::Kind::feed; });
  const auto& state = std::get<app::FeedEvent>(refused.back().event);
  EXPECT_EQ(state.state, app::FeedState::auth_refused);
  EXPECT_EQ(state.text, app::kAuthRefusedText);
  // The same monitor is started again and keeps the time of its last good read; the refused cycle
  // must not change it.
  EXPECT_EQ(state.last_data, kStart) << "the age of the data shown is that of the last read";
  EXPECT_THAT(texts_of_kind(refused, kKindUpdate),
              ::testing::Contains(::testing::HasSubstr("invalid_client")));
  // A real pause of 800 ms: at poll_seconds 0 further cycles would have time to finish in it if
  // the refusal did not lengthen the wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  std::size_t cycles = 0;
  for (const auto& m : drain()) cycles += m.kind == test_support::Kind::feed;
  EXPECT_EQ(cycles, 0u) << "no second cycle within poll_seconds 0 while refused";
  EXPECT_LE(requests_for("/api/v1/prices", "111110") + requests_for("/api/v1/prices", "222220"),
            asked_before + 1)
      << "one refused candidate ends the cycle's candidates";
}

TEST_F(Monitor, AFailedUniverseBuildIsRetriedByTheNextCycle) {
  settings_.set("poll_seconds", 0);
  put_stock(qualifying_stock("111110", "알파", 30e9));
  // Today's listing is fine; an older file breaks the volume history.
  std::atomic<bool> broken{true};
  const std::string good = listing_text();
  std::string bad = good;
  // The nine characters are the number with both commas. find gives the first match, which is the
  // row of 111110, as the rows are in code order.
  bad.replace(bad.find(",2000000,"), 9, ",많음,");
  // "Today" is the monitor's clock or the computer's, whichever the listing goes by.
  std::vector<std::string> today;
  // Both dates are served the good text, so the failure comes from an older day whichever clock
  // picks today's file.
  for (base::Instant t : {clock_.now(), base::system_now()})
    today.push_back(fmt::format("/{:%Y-%m-%d}.csv", std::chrono::sys_days(base::local_date(t))));
  override_listing([&, good, bad, today](const std::string& path) -> std::optional<std::string> {
    for (const auto& day : today)
      if (path.ends_with(day)) return good;
    return broken ? bad : good;
  });
  ASSERT_TRUE(monitor_->start().started);

  auto failed = take_until([](const Seen& m) { return m.text().starts_with("오류"); });
  EXPECT_THAT(failed.back().text(), StartsWith("오류(다음 주기에 재시도): "));
  broken = false;
  // Cycles that failed before the change may still have lines queued, so the universe line is
  // looked for anywhere in the messages. Its arrival shows that a failed build is not kept.
  auto rebuilt = take_until(is_last_check);
  EXPECT_THAT(texts_of_kind(rebuilt, kKindUpdate),
              ::testing::Contains("후보 1개 갱신됨 (10:40:00)"));
}

TEST_F(Monitor, APollSecondsThatIsNotANumberIsReportedAndTheWorkerGoesOn) {
  settings_.set("poll_seconds", "빠르게");
  ASSERT_TRUE(monitor_->start().started);

  auto messages = take_until([](const Seen& m) { return m.text().starts_with("오류"); });
  EXPECT_EQ(messages.back(),
            Seen::warning_update("오류(다음 주기에 재시도): 설정 'poll_seconds' 값이 "
                                 "숫자가 아닙니다: \"빠르게\""));
  // The cycle itself is complete: its closing line comes first, and the setting's error directly
  // after it.
  EXPECT_TRUE(is_last_check(messages.at(messages.size() - 2)));
  monitor_->stop();
  monitor_->wait();  // the stop ends the fallback wait at once
}

}  // namespace
}  // namespace monitor_test
