#pragma once
// A scripted market for the monitor tests: the fake market-data API and
// listing host of sources_test::FakeSources answer from a table of stocks that
// a test fills and changes while the monitor runs, against a clock the test
// sets. A "qualifying" stock passes every universe condition and, at the
// price 10,900 won, the entry rule.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/monitor.hpp"
#include "base/settings.hpp"
#include "base/time.hpp"
#include "positions/position.hpp"
#include "support/fake_sources.hpp"
#include "support/manual_clock.hpp"
#include "support/seen_event.hpp"

namespace monitor_test {

using test_support::Seen;

// 2026-03-25 10:40:00 KST.
inline const base::Instant kStart{std::chrono::seconds(1'774'402'800)};

// A row of the listing and the market's answers about it. Its recent trades
// are made from the clock when asked; its program and investor trading show
// two days of net buying.
struct FakeStock : test_support::StockScript {
  FakeStock();
  std::string code;
  std::string name;
  double amount = 20e9;    // listing trading value, the universe's order
  bool in_listing = true;  // a row of the listing
};

// The 40 one-minute candles of a rise, a pullback on shrinking volume and a
// rebound to 10,900 won (high 11,000).
base::Json qualifying_candles();
FakeStock qualifying_stock(const std::string& code, const std::string& name, double amount);
base::Json price_items(double last_price);

class Monitor : public sources_test::FakeSources {
 protected:
  Monitor();
  ~Monitor() override;

  // Adds or replaces a stock (the market answers from it at once).
  void put_stock(const FakeStock& stock);
  // Changes a stock in place, under the market's lock.
  void change_stock(const std::string& code, const std::function<void(FakeStock&)>& change);
  // Answers a listing request for `path` instead of the table's listing, when it gives a text.
  void override_listing(std::function<std::optional<std::string>(const std::string& path)> answer);
  // Called with the code before any market-data answer about that code (may block).
  void on_request(std::function<void(const std::string& path, const std::string& code)> hook);

  // An open position entered at `entry_price` five minutes before the clock.
  positions::Position open_position(const std::string& code, const std::string& name,
                                    double entry_price);
  // A losing trade closed now, enough for the daily loss limit to stop entries.
  void record_losing_trade();

  // Messages until one satisfies `last` (included); fails the test after 20 s.
  std::vector<Seen> take_until(const std::function<bool(const Seen&)>& last);
  // One whole cycle of a run: start, the watch's first pass, messages up to the
  // cycle's "마지막 확인" line and what follows until the threads go quiet, stop and wait.
  // poll_seconds must hold the worker.
  std::vector<Seen> run_one_cycle();
  // Messages of the queue without waiting.
  std::vector<Seen> drain();

  // The listing the table gives, as the host serves it.
  std::string listing_text() const;

  std::size_t listing_requests() const { return listing_.request_count(); }
  std::size_t requests_for(const std::string& path, const std::string& code) const;

  test_support::ManualClock clock_{kStart};
  base::AppSettings settings_;
  std::unique_ptr<app::Monitor> monitor_;
  // take_until and drain leave out the universe build's progress lines unless set.
  bool keep_progress_ = false;
  // ... and the feed and risk gate events that close and open each cycle.
  bool keep_cycle_state_ = false;

 private:
  void route_listing();
  bool left_out(const Seen& m) const;

  mutable std::mutex mutex_;
  std::map<std::string, FakeStock> stocks_;
  std::function<std::optional<std::string>(const std::string&)> listing_override_;
};

bool is_last_check(const Seen& m);
// "후보 선정 중…" and its counts.
bool is_progress(const Seen& m);
bool is_rows(const Seen& m);
std::vector<std::string> texts_of_kind(const std::vector<Seen>& messages, test_support::Kind kind);

}  // namespace monitor_test
