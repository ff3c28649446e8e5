// The whole monitoring cycle against the simulator on loopback: the real
// universe build, market-data client, engine, position store, exit rules and
// KakaoTalk link, with nothing faked but the outside services.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <regex>
#include <thread>

#include "app/monitor.hpp"
#include "base/http_client.hpp"
#include "market/client_hooks.hpp"
#include "market/credentials.hpp"
#include "market/pacing.hpp"
#include "notify/authorization.hpp"
#include "notify/clock.hpp"
#include "notify/config.hpp"
#include "notify/send.hpp"
#include "positions/store.hpp"
#include "sim/server/simulator.hpp"
#include "support/fast_clock.hpp"
#include "support/scoped_endpoints.hpp"
#include "support/seen_event.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using test_support::Seen;

// Messages of a running monitor, gathered until a condition holds or time runs out.
class Transcript {
 public:
  explicit Transcript(app::Monitor& monitor) : monitor_(monitor) {}

  // Drains the queue until `done` holds over everything seen; false on time-out.
  template <class Done>
  bool wait_until(Done done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      for (auto& m : monitor_.queue().drain()) seen.emplace_back(std::move(m));
      if (done(seen)) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Takes in what the worker queued after the last look, e.g. once it has stopped.
  void drain_rest() {
    for (auto& m : monitor_.queue().drain()) seen.emplace_back(std::move(m));
  }

  std::vector<Seen> seen;

 private:
  app::Monitor& monitor_;
};

std::size_t count_kind(const std::vector<Seen>& seen, test_support::Kind kind,
                       std::string_view containing = "") {
  std::size_t n = 0;
  for (const auto& m : seen)
    if (m.kind == kind && m.text().find(containing) != std::string::npos) ++n;
  return n;
}

const app::SignalRow* first_row(const std::vector<Seen>& seen) {
  for (const auto& m : seen)
    if (m.kind == test_support::kKindRows && !m.row_list().empty()) return &m.row_list().front();
  return nullptr;
}

// Links KakaoTalk the way a user does, with this function as the browser:
// it follows the authorization page's redirect back to the local listener.
void link_kakao_to(const sim::Simulator& simulator) {
  notify::setup_rest_api_key(simulator.kakao_rest_api_key());
  std::thread browser;
  auto open = [&](const std::string& url) {
    browser = std::thread([url] {
      const auto page = base::HttpClient::get(url);
      if (auto back = page.header("Location")) base::HttpClient::get(*back);
    });
  };
  const auto [ok, text] = notify::detail::_first_time_setup(open, 20s, 0);
  if (browser.joinable()) browser.join();
  ASSERT_TRUE(ok) << text;
  ASSERT_TRUE(notify::is_authorized());
}

std::string exit_copy_key(const std::string& text) {
  // The reason and quantity lines without the price: "사유: …" and "청산비중 …".
  const auto reason =
      text.substr(text.find("사유:"), text.find('\n', text.find("사유:")) - text.find("사유:"));
  const auto qty = text.substr(text.find("청산비중"),
                               text.find('\n', text.find("청산비중")) - text.find("청산비중"));
  return reason + " / " + qty;
}

class EndToEnd : public ::testing::Test {
 protected:
  static sim::SimConfig fast_config() {
    sim::SimConfig config;
    config.speed = 20;           // scripted episodes unfold within the test's minute
    config.rate_limits.clear();  // pacing has its own tests and the cycle benchmark
    return config;
  }

  void SetUp() override {
    market::set_pacing_enabled(false);
    market::setup_credentials(simulator_.client_id(), simulator_.client_secret());
    settings_.set("poll_seconds", 1);
    settings_.set("universe_size", 10);
    // The requests' path, as the window and the console take it with the
    // stream off; the stream's own run is in stream_monitor_test.cpp.
    settings_.set(base::kStreamEnabledKey, false);
  }

  void TearDown() override { market::set_pacing_enabled(true); }

  void link_kakao() { link_kakao_to(simulator_); }

  test_support::TempDir dir_;
  test_support::ScopedLocations where_{dir_.path()};
  sim::Simulator simulator_{fast_config()};
  test_support::ScopedEndpoints endpoints_{simulator_.endpoints()};
  base::AppSettings settings_;
};

TEST_F(EndToEnd, UniverseRowsEntryAndExitAlertsAndKakaoCopies) {
  link_kakao();
  app::Monitor monitor(settings_);
  ASSERT_TRUE(monitor.start().started);
  Transcript transcript(monitor);

  ASSERT_TRUE(transcript.wait_until(
      [](const auto& seen) {
        return first_row(seen) && count_kind(seen, test_support::kKindUpdate, "마지막 확인");
      },
      60s))
      << "no cycle finished";
  EXPECT_EQ(count_kind(transcript.seen, test_support::kKindUpdate, "갱신됨"), 1u);

  // A position bought well above the market: the fixed stop holds at once.
  const app::SignalRow row = *first_row(transcript.seen);
  const double price = row.price;
  const auto position = positions::open_position(row.code, row.name, price * 1.05);

  ASSERT_TRUE(transcript.wait_until(
      [](const auto& seen) {
        return count_kind(seen, test_support::kKindAlert, "진입 신호") > 0 &&
               count_kind(seen, test_support::kKindAlert, "청산 신호") > 0;
      },
      90s))
      << "no entry and exit alert within the run";
  monitor.stop();
  monitor.wait();
  // An exit alert and the position's mark are two messages; the wait may have
  // looked between them.
  transcript.drain_rest();

  const std::regex entry_alert(
      "\\[모루새초단타\\] .+\\(\\d{6}\\) 진입 신호\n"
      "현재가 \\d{1,3}(,\\d{3})*  점수 \\d+/95\n"
      "눌림폭 -?\\d+\\.\\d{2}%  매수체결비중 \\d+%\n"
      "※ 참고용 신호이며, 실제 매수는 직접 판단해 진행하세요\\.");
  const std::regex exit_alert("\\[모루새초단타\\] .+\\(" + row.code +
                              "\\) 청산 신호\n"
                              "사유: .+\n"
                              "현재가 \\d{1,3}(,\\d{3})*  청산비중 [0-9.]+%\n"
                              "※ 실제로 정리하신 뒤 \\[내 포지션\\] 탭에서 확인 처리해주세요\\.");
  std::vector<std::string> alerts;
  for (std::size_t i = 0; i < transcript.seen.size(); ++i) {
    const auto& m = transcript.seen[i];
    if (m.kind != test_support::kKindAlert) continue;
    alerts.push_back(m.text());
    if (m.text().find("진입 신호") != std::string::npos) {
      EXPECT_TRUE(std::regex_match(m.text(), entry_alert)) << m.text();
    } else {
      EXPECT_TRUE(std::regex_match(m.text(), exit_alert)) << m.text();
      // Its mark follows; the scan's messages may come between.
      const auto mark = std::find_if(
          transcript.seen.begin() + static_cast<std::ptrdiff_t>(i) + 1, transcript.seen.end(),
          [](const auto& next) { return next.kind == test_support::kKindExitSignal; });
      ASSERT_NE(mark, transcript.seen.end());
      EXPECT_EQ(*mark, Seen::exit_signal(position.id));
    }
  }
  EXPECT_EQ(count_kind(transcript.seen, test_support::kKindUpdate, "오류"), 0u);

  // Every alert reached the simulator's KakaoTalk record, in order, but for
  // the exit alerts that repeat the last copy sent (same reason and quantity):
  // those wait for the resend interval, longer than this run. A slow machine
  // may see the exit rule hold for several cycles before the first entry.
  std::vector<std::string> copies;
  std::string last_exit;
  for (const auto& text : alerts) {
    if (text.find("청산 신호") != std::string::npos) {
      if (exit_copy_key(text) == last_exit) continue;
      last_exit = exit_copy_key(text);
    }
    copies.push_back(text);
  }
  std::vector<std::string> delivered;
  for (const auto& message : simulator_.kakao_messages()) delivered.push_back(message.text);
  EXPECT_EQ(delivered, copies);
  ASSERT_EQ(positions::list_open_positions().size(), 1u) << "the cycle never closes a position";
}

TEST_F(EndToEnd, FaultsCostCandidatesNotTheCycleOrThePositions) {
  sim::FaultSettings faults;
  faults.fail_rate = 0.1;
  faults.timeout_rate = 0.01;
  faults.hang_ms = 1500;  // past the client's time-out below
  simulator_.set_faults(faults);
  market::detail::set_request_timeout(1s);

  const auto before = positions::open_position("005930", "삼성전자", 70000);
  app::Monitor monitor(settings_);
  ASSERT_TRUE(monitor.start().started);
  Transcript transcript(monitor);
  const bool cycled = transcript.wait_until(
      [](const auto& seen) {
        return count_kind(seen, test_support::kKindUpdate, "마지막 확인") >= 3;
      },
      120s);
  monitor.stop();
  monitor.wait();
  transcript.drain_rest();
  market::detail::set_request_timeout(base::kDefaultTimeout);

  EXPECT_TRUE(cycled) << "the cycle stalled under faults";
  const auto stats = simulator_.stats();
  EXPECT_GT(stats.faults.size(), 1u) << stats.to_json().dump();
  EXPECT_TRUE(stats.faults.contains("timeout")) << stats.to_json().dump();
  for (const auto& m : transcript.seen) {
    if (m.kind == test_support::kKindUpdate && m.text().starts_with("오류")) {
      EXPECT_TRUE(m.text().starts_with("오류(다음 주기에 재시도): ")) << m.text();
    }
  }
  const auto all = positions::list_all_positions();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].id, before.id);
  EXPECT_EQ(all[0].entry_price, before.entry_price);
}

base::Instant received_at(const sim::KakaoMessage& m) {
  return base::parse_iso8601(m.received_at)->instant();
}

class EndToEndKakaoDay : public ::testing::Test {
 protected:
  void SetUp() override {
    market::set_pacing_enabled(false);
    notify::detail::clock().set(clock_.clock());
    market::setup_credentials(simulator_.client_id(), simulator_.client_secret());
    settings_.set("poll_seconds", 0);
    settings_.set("universe_size", 5);
    // Built once: the KakaoTalk copies are under test, and a rebuild costs
    // more requests than many cycles.
    settings_.set("universe_refresh_minutes", 24 * 60);
    // The watch's passes are real seconds, minutes of this fast market time:
    // a resend interval of several passes shows the rationing.
    settings_.set("kakao_resend_minutes", kResend.count());
    // The requests' path: with poll_seconds 0 a streamed held code would be
    // checked on every trade, thousands of pop-ups that only slow the day.
    settings_.set(base::kStreamEnabledKey, false);
  }

  void TearDown() override {
    notify::detail::clock().set({});
    market::set_pacing_enabled(true);
  }

  // Runs a monitor until the fast clock reaches `until` and it has finished
  // three cycles; gives its messages.
  std::vector<Seen> run_until(base::Instant until) {
    app::Monitor monitor(settings_, clock_.clock());
    EXPECT_TRUE(monitor.start().started);
    Transcript transcript(monitor);
    // A few cycles at least: on a slow machine one cycle may take minutes of
    // market time, and each part below needs the monitor's verdict repeated.
    transcript.wait_until(
        [&](const auto& seen) {
          return clock_.now() >= until &&
                 count_kind(seen, test_support::kKindUpdate, "마지막 확인") >= 3;
        },
        300s);
    monitor.stop();
    monitor.wait();
    transcript.drain_rest();
    return transcript.seen;
  }

  // Monday 2026-12-21 09:30 KST.
  const base::Instant start_ = base::parse_iso8601("2026-12-21T09:30:00+09:00")->instant();
  static constexpr std::chrono::minutes kResend{30};
  test_support::TempDir dir_;
  test_support::ScopedLocations where_{dir_.path()};
  test_support::FastClock clock_{start_};
  sim::Simulator simulator_{test_support::fast_day_config(clock_)};
  test_support::ScopedEndpoints endpoints_{simulator_.endpoints()};
  base::AppSettings settings_;
};

TEST_F(EndToEndKakaoDay, RepeatedExitCopiesAreRationedAndTheDailyQuotaStopsAndResumes) {
  link_kakao_to(simulator_);
  // Bought far above the market: its fixed stop holds for the whole run.
  const base::Json market = base::parse_json(
      base::HttpClient::get(simulator_.base_url() + "/sim/market").body)["scripted_stocks"][0];
  positions::open_position(market["code"], market["name"], market["price"].get<double>() * 1.2,
                           nullptr, start_);

  // Two hours of market time.
  const auto day = run_until(start_ + 2h);
  const std::size_t cycles = count_kind(day, test_support::kKindUpdate, "마지막 확인");
  const std::size_t exit_popups = count_kind(day, test_support::kKindAlert, "청산 신호");
  const std::size_t entry_popups = count_kind(day, test_support::kKindAlert, "진입 신호");
  EXPECT_EQ(count_kind(day, test_support::kKindUpdate, "실패"), 0u);

  std::map<std::string, base::Instant> last_copy;
  std::size_t exit_copies = 0, entry_copies = 0;
  bool entry_copy_after_an_hour = false;
  for (const auto& m : simulator_.kakao_messages()) {
    if (m.text.find("진입 신호") != std::string::npos) {
      ++entry_copies;
      entry_copy_after_an_hour = entry_copy_after_an_hour || received_at(m) >= start_ + 1h;
      continue;
    }
    ++exit_copies;
    const std::string key = exit_copy_key(m.text);
    // kResend apart on the program's clock when it decides to send; the
    // server stamps arrival, and the fast clock stretches each request's
    // travel 360-fold, so allow two minutes for that (unrationed copies would
    // come one cycle, well under a minute, apart).
    if (auto it = last_copy.find(key); it != last_copy.end()) {
      EXPECT_GE(received_at(m) - it->second, kResend - 2min) << key << " at " << m.received_at;
    }
    last_copy[key] = received_at(m);
  }
  EXPECT_EQ(entry_copies, entry_popups) << "entry copies are not rationed beyond the 300 s";
  EXPECT_TRUE(entry_copy_after_an_hour);
  EXPECT_GE(exit_copies, 2u);
  EXPECT_LE(exit_copies, 2 * (120 / kResend.count()) + 2);
  // poll_seconds 0: the watch's pop-up comes on every pass; a copy only when
  // its resend interval has passed on the fast clock.
  EXPECT_GE(exit_popups, exit_copies);
  std::cout << "two market hours: " << cycles << " cycles, " << exit_popups + entry_popups
            << " pop-ups (copies before: the same), " << exit_copies + entry_copies
            << " KakaoTalk copies\n";

  // A quota that runs out now: one refusal, one status line, then nothing that day.
  const int sent_today = simulator_.kakao_quota().sent;
  simulator_.set_kakao_daily_quota(sent_today);
  const auto refused = run_until(start_ + 2h + 20min);
  EXPECT_EQ(count_kind(refused, test_support::kKindUpdate, std::string(notify::kDailyQuotaText)),
            1u);
  EXPECT_EQ(simulator_.kakao_quota().refused, 1);
  EXPECT_EQ(simulator_.kakao_quota().sent, sent_today);

  // A restart the same day keeps the count: still nothing is tried.
  const auto restarted = run_until(start_ + 2h + 40min);
  EXPECT_EQ(count_kind(restarted, test_support::kKindUpdate, std::string(notify::kDailyQuotaText)),
            1u);
  EXPECT_EQ(simulator_.kakao_quota().refused, 1);
  EXPECT_GT(count_kind(restarted, test_support::kKindAlert, "청산 신호"), 0u) << "pop-ups go on";

  // The next KST day: sending resumes.
  clock_.jump(24h - (clock_.now() - start_));
  base::HttpClient::post_form(simulator_.base_url() + "/sim/clock",
                              {{"json", R"({"market_time": "2026-12-22T09:30:00+09:00"})"}});
  const auto next_day = run_until(clock_.now() + 10min);
  EXPECT_EQ(count_kind(next_day, test_support::kKindUpdate, std::string(notify::kDailyQuotaText)),
            0u);
  EXPECT_EQ(simulator_.kakao_quota().date, "2026-12-22");
  EXPECT_GT(simulator_.kakao_quota().sent, 0);
  EXPECT_EQ(positions::list_open_positions().size(), 1u);
}

}  // namespace
