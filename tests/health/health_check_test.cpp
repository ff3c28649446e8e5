/*
 * Runs the data-source checks against fake servers and compares the results, the log file and the
 * message sent to the maintainer. The fixture serves canned answers, and each test adds the
 * conditions it needs: stored credentials, the marker file, a messenger link. run_quick_checks()
 * gives the results alone, while run_and_log() also writes the log and may send the message. A
 * result's ok has three states: true, false, and empty for a check that was skipped.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "base/json_file.hpp"
#include "health/admin_notice.hpp"
#include "health/health_log.hpp"
#include "health/quick_checks.hpp"
#include "notify/config.hpp"
#include "support/fake_sources.hpp"

namespace {

using health::HealthCheckResult;
using sources_test::envelope;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

const char* kCandles = "/api/v1/candles";
const char* kOrderbook = "/api/v1/orderbook";
const char* kInvestor = "/api/v1/stocks/005930/investor-trading";
const char* kProgram = "/api/v1/stocks/005930/program-trades";

const std::string kSkipped(health::kSkippedNoCredentialsText);

base::Json candle() {
  return {{"timestamp", "2026-03-25T09:30:00"},
          {"openPrice", "72000"},
          {"highPrice", "72100"},
          {"lowPrice", "71900"},
          {"closePrice", "72000"},
          {"volume", "1000"},
          {"currency", "KRW"}};
}

base::Json level(const char* price) {
  return {{"price", price}, {"volume", "10"}};
}

std::string two_row_listing() {
  return sources_test::listing_csv(
      {"005930,KR7005930003,삼성전자,KOSPI,,72000,1,1000,1.4,71000,72500,70900,1000,72000000,"
       "1,1,STK",
       "000660,KR7000660001,SK하이닉스,KOSPI,,180000,1,1000,0.5,179000,181000,178000,100,"
       "18000000,1,1,STK"});
}

class HealthCheck : public sources_test::FakeSources {
 protected:
  // An empty file is enough: the tests vary whether the marker exists, not what it holds.
  void make_maintainer_copy() { std::ofstream(health::detail::_admin_marker_path()) << ""; }
  // Candles and order book fail, investor and program trading answer.
  void serve_two_failures() {
    // An empty candle list is a well-formed answer that still counts as a failure, reported as
    // "0개".
    serve(kCandles, envelope({{"candles", base::Json::array()}}));
    // One ask and no bids: a book with one side missing is judged empty ("빈 호가").
    serve(kOrderbook, envelope({{"asks", {level("72100")}}, {"bids", base::Json::array()}}));
    // One record is enough for investor and program trading to pass, reported as "1건".
    serve(kInvestor, envelope(base::Json::array({{{"date", "2026-03-25"}}})));
    serve(kProgram, envelope(base::Json::array({{{"date", "2026-03-25"}}})));
    serve_listing(two_row_listing());
  }
};

// Marker and link are both set up, so the missing message comes from the skipped checks not
// counting as failures, not from a missing recipient. The listing check needs no credentials and
// still runs, giving "2행" for the two rows.
TEST_F(HealthCheck, WithoutCredentialsFourChecksAreSkippedAndNothingIsSent) {
  serve_listing(two_row_listing());
  make_maintainer_copy();
  link_kakao();

  const auto results = health::run_and_log();

  EXPECT_THAT(results,
              ElementsAre(HealthCheckResult{"시세(캔들)", std::nullopt, kSkipped},
                          HealthCheckResult{"호가", std::nullopt, kSkipped},
                          HealthCheckResult{"투자자매매동향(외국인·기관)", std::nullopt, kSkipped},
                          HealthCheckResult{"프로그램매매", std::nullopt, kSkipped},
                          HealthCheckResult{"KRX 시세 목록(원본)", true, "2행"}));
  // The listing comes from a server of its own, so its download does not show up in this count.
  EXPECT_EQ(api_.request_count(), 0u);
  EXPECT_TRUE(kakao_texts().empty());
  const auto log = base::read_json_file(health::LOG_PATH());
  ASSERT_TRUE(log);
  // A skipped check is logged as null, which keeps it apart from a failed one, logged as false.
  EXPECT_TRUE((*log)["results"][0]["ok"].is_null());
  EXPECT_EQ((*log)["results"][4],
            (base::Json{{"name", "KRX 시세 목록(원본)"}, {"ok", true}, {"detail", "2행"}}));
}

TEST_F(HealthCheck, EachCheckJudgesItsAnswer) {
  store_credentials();
  serve_two_failures();

  const auto results = health::run_quick_checks();

  EXPECT_THAT(results, ElementsAre(HealthCheckResult{"시세(캔들)", false, "0개"},
                                   HealthCheckResult{"호가", false, "빈 호가"},
                                   HealthCheckResult{"투자자매매동향(외국인·기관)", true, "1건"},
                                   HealthCheckResult{"프로그램매매", true, "1건"},
                                   HealthCheckResult{"KRX 시세 목록(원본)", true, "2행"}));
  // One request per check is expected, with a small count: 5 candles, 3 records each for investor
  // and program trading.
  ASSERT_EQ(api_.requests_to(kCandles).size(), 1u);
  EXPECT_EQ(api_.requests_to(kCandles)[0].query_value("count"), "5");
  EXPECT_EQ(api_.requests_to(kInvestor)[0].query_value("count"), "3");
  EXPECT_EQ(api_.requests_to(kProgram)[0].query_value("count"), "3");
}

TEST_F(HealthCheck, FailedAnswersCarryTheirErrorText) {
  store_credentials();
  serve(kCandles, envelope({{"candles", {candle(), candle()}}}));
  // This pattern matches the candles path too, but the answer registered before it is expected to
  // win there. So result 0 passes with "2개" and results 1 to 3 get the 503.
  api_.get("/api/v1/.*", [](const httplib::Request&, httplib::Response& res) {
    test_support::reply_json(res, {{"error", {{"code", "server-error"}, {"message", "점검 중"}}}},
                             503);
  });
  listing_.get(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });

  const auto results = health::run_quick_checks();

  ASSERT_EQ(results.size(), 5u);
  EXPECT_EQ(results[0], (HealthCheckResult{"시세(캔들)", true, "2개"}));
  for (int i : {1, 2, 3}) {
    // Compared with false on purpose: ok is an optional, and EXPECT_FALSE(ok) would test whether
    // it holds a value, so a held false would not pass.
    EXPECT_EQ(results[i].ok, false) << results[i].name;
    EXPECT_THAT(results[i].detail, StartsWith("HTTP 503")) << results[i].name;
  }
  EXPECT_EQ(results[4].ok, false);
  EXPECT_THAT(results[4].detail, HasSubstr("404"));
}

TEST_F(HealthCheck, MaintainerCopyWithKakaoLinkedGetsTheFailures) {
  store_credentials();
  serve_two_failures();
  make_maintainer_copy();
  link_kakao();

  health::run_and_log();

  // The heading counts the failures, 2 of 5 checks here, and the lines below name them in check
  // order. Passed checks are left out.
  EXPECT_THAT(kakao_texts(), ElementsAre("[doradiv] 데이터 소스 점검 실패 2건\n"
                                         "- 시세(캔들): 0개\n"
                                         "- 호가: 빈 호가"));
}

// Each run lacks a different condition: the first has the link but no marker, the second has both
// but is passed false, the third has the marker but a config without a link. The marker stays once
// made, so the run without it has to come first.
TEST_F(HealthCheck, NoMessageWithoutMarkerOrLinkOrWhenAskedToStaySilent) {
  store_credentials();
  serve_two_failures();
  link_kakao();
  health::run_and_log();  // no marker file
  make_maintainer_copy();
  health::run_and_log(false);
  notify::detail::_save_config({{"rest_api_key", "KEY-1"}});  // key but not linked
  health::run_and_log();

  EXPECT_TRUE(kakao_texts().empty());
}

TEST_F(HealthCheck, LogFileIsReplacedWholeByTheLatestRun) {
  serve_listing(two_row_listing());
  // The old file is not valid JSON, as text follows the object, and it carries a foreign key. A
  // run must neither stumble over it nor merge it into the new log.
  std::ofstream(health::LOG_PATH()) << R"({"ts": "old", "results": [], "extra": 1} trailing)";

  health::run_and_log();
  health::run_and_log();

  const auto log = base::read_json_file(health::LOG_PATH());
  ASSERT_TRUE(log);
  std::vector<std::string> keys;
  for (const auto& [key, value] : log->items()) keys.push_back(key);
  // The order counts here: "ts" before "results" is the order of insertion, where an alphabetical
  // object would give the reverse.
  EXPECT_THAT(keys, ElementsAre("ts", "results"));
  // regex_match covers the whole string, so a time zone suffix would fail. The fraction may be
  // absent, but if present it has six digits.
  EXPECT_TRUE(std::regex_match((*log)["ts"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{6})?)")));
  // Five after two runs, not ten: the second run replaces the results of the first.
  EXPECT_EQ((*log)["results"].size(), 5u);
  const auto bytes = base::read_file_bytes(health::LOG_PATH());
  EXPECT_THAT(*bytes, HasSubstr("\n  \"results\""));  // indented by 2, Korean as is
  EXPECT_THAT(*bytes, HasSubstr("KRX 시세 목록(원본)"));
}

TEST_F(HealthCheck, ACheckThatThrowsFailsWithItsMessage) {
  store_credentials();
  // The exception must not leave _check(): its text becomes the detail and ok becomes false, so
  // one broken source cannot end the whole run.
  const auto result = health::detail::_check(
      "호가", []() -> health::detail::CheckOutcome { throw std::runtime_error("깨진 응답"); });
  EXPECT_EQ(result, (HealthCheckResult{"호가", false, "깨진 응답"}));
}

TEST(HealthConsoleLine, StatusNameEmDashDetail) {
  EXPECT_EQ(health::format_console_line({"시세(캔들)", std::nullopt, kSkipped}),
            "[SKIP] 시세(캔들) — 토스 API 키 미등록 — 점검 생략(오류 아님)");
  EXPECT_EQ(health::format_console_line({"호가", true, "정상"}), "[OK] 호가 — 정상");
  EXPECT_EQ(health::format_console_line({"프로그램매매", false, "0건"}),
            "[FAIL] 프로그램매매 — 0건");
}

}  // namespace
