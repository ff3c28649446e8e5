/*
 * Checks the console front end of the monitor: the readable and JSON line made from each event,
 * the arguments it takes, and the text and status a whole run gives back. The format and argument
 * tests work on literals, while the fixture tests drive run_console_monitor with string streams in
 * place of the real output. The last argument of that call tells the run when to stop, so each
 * test sets through it how long a run may last.
 */
#include "app/console_monitor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "market/credentials.hpp"
#include "monitor_fixture.hpp"

namespace monitor_test {
namespace {

using app::SignalRow;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

TEST(ConsoleMonitorFormat, ReadableAndJsonLines) {
  // A true signal flag prints as 신호 followed by the reason; the score 73.4 of 95 shows as 73/95
  // and the price 10900 as 10,900.
  const SignalRow row{"알파", "111110", "KOSPI", 10900, 73.4, 95, true, "전략A 조건 충족"};
  // Without a signal the column holds "-". The readable line then ends there, with no trailing
  // blanks, while the JSON keeps the empty reason.
  const SignalRow quiet{"베타", "222220", "KOSDAQ", 5000, 12, 95, false, ""};
  app::AlertEvent alert;
  // The line break shows the difference between the forms: readable text indents both parts by two
  // spaces, JSON escapes the break so the event stays on one line.
  alert.text = "첫 줄\n둘째 줄";
  const struct {
    app::MonitorEvent message;
    std::string readable;
    std::string json;
  } cases[] = {
      {app::StatusEvent{"후보 2개 갱신됨 (10:40:00)"}, "[상태] 후보 2개 갱신됨 (10:40:00)",
       R"j({"kind":"update","payload":"후보 2개 갱신됨 (10:40:00)"})j"},
      {app::WarningEvent{"카카오톡 전송 실패 1건"}, "[경고] 카카오톡 전송 실패 1건",
       R"j({"kind":"update","payload":"카카오톡 전송 실패 1건","warning":true})j"},
      {alert, "[알림]\n  첫 줄\n  둘째 줄",
       R"j({"kind":"alert","payload":"첫 줄\n둘째 줄","alert_kind":"other","code":"","name":"",)j"
       R"j("price":0.0,"time":"1970-01-01T09:00:00+09:00"})j"},
      {app::ExitSignalEvent{"0a1b2c3d", std::nullopt}, "[청산신호] 포지션 0a1b2c3d",
       R"j({"kind":"exit_signal","payload":"0a1b2c3d"})j"},
      {app::RowsEvent{{row, quiet}, nullptr},
       "[후보표] 2종목\n  알파  111110  KOSPI  10,900  73/95  신호  전략A 조건 충족\n"
       "  베타  222220  KOSDAQ  5,000  12/95  -",
       R"j({"kind":"rows","payload":[{"name":"알파","code":"111110","market":"KOSPI",)j"
       R"j("price":"10,900","score":"73/95","signal":"신호","reason":"전략A 조건 충족"},)j"
       R"j({"name":"베타","code":"222220","market":"KOSDAQ","price":"5,000","score":"12/95",)j"
       R"j("signal":"-","reason":""}]})j"},
      {app::FeedEvent{app::FeedState::unreachable, "시세 서버에 연결할 수 없습니다: x",
                      std::nullopt},
       "[경고] 시세 서버에 연결할 수 없습니다: x",
       R"j({"kind":"feed","payload":"시세 서버에 연결할 수 없습니다: x","state":"unreachable"})j"},
      {app::FeedEvent{app::FeedState::reading, "", std::nullopt}, "",
       R"j({"kind":"feed","payload":"","state":"reading"})j"},
  };
  // The last case has no readable text at all, yet still gives a JSON line.
  for (const auto& c : cases) {
    EXPECT_EQ(app::format_readable(c.message), c.readable);
    EXPECT_EQ(app::format_json_line(c.message), c.json);
  }
}

TEST(ConsoleMonitorArgs, KnowsJsonAndHelpOnly) {
  std::string error;
  EXPECT_TRUE(app::parse_console_args({"--json"}, error)->json);
  EXPECT_TRUE(app::parse_console_args({"--help"}, error)->help);
  // An unknown argument yields an empty result and is named in the error.
  EXPECT_FALSE(app::parse_console_args({"--jsn"}, error));
  EXPECT_EQ(error, "알 수 없는 인수: --jsn");
}

// Adds nothing to the fixture; TEST_F takes the suite name from the class.
class ConsoleMonitor : public Monitor {};

TEST_F(ConsoleMonitor, WithoutCredentialsSaysWhatIsMissing) {
  std::filesystem::remove(market::SHARED_CONFIG_PATH());
  std::ostringstream out, err;

  // The stop condition never holds, so the run must return by itself.
  const int status = app::run_console_monitor(*monitor_, {}, out, err, [] { return false; });

  EXPECT_NE(status, 0);
  EXPECT_EQ(out.str(), "");
  EXPECT_THAT(err.str(), HasSubstr("설정 필요: 설정 탭에서 토스증권 API 키를 먼저 등록해주세요."));
  EXPECT_THAT(err.str(), HasSubstr(base::path_utf8(market::SHARED_CONFIG_PATH())));
}

TEST_F(ConsoleMonitor, WhileAnotherProgramMonitorsTheSameKeysItSaysSoAndStartsNothing) {
  // A second monitor on the same settings plays the other program, and has to be running before
  // the console run begins.
  app::Monitor window(settings_, [this] { return clock_.now(); });
  ASSERT_TRUE(window.start().started);
  std::ostringstream out, err;

  const int status = app::run_console_monitor(*monitor_, {}, out, err, [] { return false; });

  EXPECT_EQ(status, 3);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "이미 감시 중: 같은 토스증권 API 키로 다른 프로그램이 이미 감시 중입니다. 그 "
            "프로그램에서 감시를 중지한 뒤 다시 시작해주세요.\n");
  EXPECT_FALSE(monitor_->is_running());
  window.stop();
  // Waits for the worker to finish before window and the fixture it reads the clock from go away.
  window.wait();
}

TEST_F(ConsoleMonitor, PrintsEveryMessageAsJsonAndStopsAfterTheCycleUnderWay) {
  put_stock(qualifying_stock("111110", "알파", 30e9));
  std::ostringstream out, err;

  // The run's own output ends it: the stop condition turns true once the cycle's closing line has
  // been printed.
  const int status = app::run_console_monitor(*monitor_, {.json = true}, out, err, [&] {
    return out.str().find("마지막 확인") != std::string::npos;
  });

  EXPECT_EQ(status, 0);
  EXPECT_FALSE(monitor_->is_running());
  std::vector<std::string> kinds;
  std::istringstream lines(out.str());
  for (std::string line; std::getline(lines, line);) {
    // Each line has to parse alone, so a message spread over two lines would fail here.
    const auto message = base::parse_json(line);
    kinds.push_back(message["kind"]);
    if (message["kind"] == "rows") {
      EXPECT_EQ(message["payload"][0]["name"], "알파");
    }
  }
  // The universe build's progress (start, 0/1, 1/1), its line, the cycle's risk gate, its
  // alert, rows and line; what it read comes last, unless the stop came first.
  if (!kinds.empty() && kinds.back() == "feed") kinds.pop_back();
  EXPECT_THAT(kinds, ElementsAre("update", "update", "update", "update", "gate", "alert", "rows",
                                 "update"));
  EXPECT_THAT(out.str(), HasSubstr("\"알파\""));  // non-ASCII as is
}

}  // namespace
}  // namespace monitor_test
