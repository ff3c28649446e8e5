// A listing host that accepts connections and never answers must not hold
// back the exit watch: the build gives up after one short wait, stands on the
// listing cache and tries the host again a minute later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "base/stop_event.hpp"
#include "monitor_fixture.hpp"
#include "universe/csv.hpp"
#include "universe/gainers.hpp"
#include "universe/listing_cache.hpp"
#include "universe/listing_source.hpp"

namespace monitor_test {
namespace {

using test_support::kKindAlert;
using test_support::kKindUpdate;
using test_support::Seen;
using ::testing::Contains;
using ::testing::StartsWith;

constexpr const char* kOutagePrefix = "상장목록 서버 응답 없음: ";

// With a handler held in the listing server, ThreadSanitizer reports a race
// inside the uninstrumented HTTP server library, between two of its own
// threads; scripts/tsan-suppressions.txt silences that library alone.
class MonitorListingOutage : public Monitor {
 protected:
  MonitorListingOutage() { universe::detail::set_listing_first_byte_timeout(kFirstByte); }
  ~MonitorListingOutage() override {
    release_->set();
    universe::detail::set_listing_first_byte_timeout(universe::detail::_KRX_FIRST_BYTE_TIMEOUT);
  }

  // Every listing request waits until the test ends, answering nothing.
  void hang_listing() {
    override_listing(
        [release = release_, asked = asked_](const std::string&) -> std::optional<std::string> {
          ++*asked;
          release->wait_for(std::chrono::seconds(60));
          return std::nullopt;
        });
  }

  static constexpr std::chrono::milliseconds kFirstByte{300};
  std::shared_ptr<base::StopEvent> release_ = std::make_shared<base::StopEvent>();
  // Listing requests received (the server records a request only once answered).
  std::shared_ptr<std::atomic<int>> asked_ = std::make_shared<std::atomic<int>>(0);
};

bool is_exit_alert(const Seen& m) {
  return m.kind == kKindAlert && m.text().find("청산 신호") != std::string::npos;
}

TEST_F(MonitorListingOutage, ExitAlertsComeAfterOneShortWaitAndTheCacheStandsIn) {
  settings_.set("poll_seconds", 0);
  put_stock(qualifying_stock("111110", "알파", 30e9));
  // Yesterday's listing in the cache, as a build before the outage left it.
  universe::detail::_save_krx_cache(
      {{"KOSPI", universe::detail::_select_market_rows(universe::parse_listing_csv(listing_text()),
                                                       "KOSPI")}});
  open_position("666660", "손절종목", 10000);
  auto down = qualifying_stock("666660", "손절종목", 1);
  down.prices = price_items(9900);
  down.in_listing = false;
  put_stock(down);
  hang_listing();

  ASSERT_TRUE(monitor_->start().started);
  int exits = 0;
  // Two whole cycles: the second one does not ask the host again.
  auto first = take_until([&](const Seen& m) { return is_exit_alert(m) && ++exits == 2; });
  const auto updates = texts_of_kind(first, kKindUpdate);
  ASSERT_FALSE(updates.empty());
  EXPECT_THAT(updates[0], StartsWith(kOutagePrefix));
  EXPECT_THAT(updates[0], ::testing::HasSubstr("시간 초과"));
  EXPECT_EQ(updates[1], "후보 1개 갱신됨 (10:40:00)");
  EXPECT_THAT(updates, Contains("마지막 확인: 10:40:00 (후보 1종목 평가)"));
  EXPECT_EQ(*asked_, 1);  // one wait for the whole build, not one per date

  // A minute on, the build is due again: one more short wait, and the alerts go on.
  clock_.advance(std::chrono::seconds(60));
  auto again = take_until([&](const Seen& m) { return m.text().starts_with(kOutagePrefix); });
  auto after = take_until(is_exit_alert);
  monitor_->stop();
  monitor_->wait();
  EXPECT_EQ(*asked_, 2);
  EXPECT_THAT(texts_of_kind(after, kKindUpdate), Contains(StartsWith("후보 1개 갱신됨")));
}

}  // namespace
}  // namespace monitor_test
