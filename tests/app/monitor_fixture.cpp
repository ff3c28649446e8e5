/*
 * Answers the monitor's market and listing requests from one table of stocks and collects the
 * messages the monitor queues. A changed stock goes both to the table, from which the listing is
 * written, and to the market script under one mutex, because server threads read the table while a
 * test changes it. Running a cycle means start, gather messages up to the closing line, wait for
 * quiet, stop, wait and drain. The monitor object stays, so what it remembers carries over to the
 * next run.
 */
#include "monitor_fixture.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "positions/apply_exit.hpp"
#include "positions/store.hpp"

namespace monitor_test {
namespace {

base::Json candle(int minute, double open, double high, double low, double close, double volume) {
  return {{"timestamp", fmt::format("2026-03-25T10:{:02d}:00", minute)},
          {"openPrice", fmt::format("{}", open)},
          {"highPrice", fmt::format("{}", high)},
          {"lowPrice", fmt::format("{}", low)},
          {"closePrice", fmt::format("{}", close)},
          {"volume", fmt::format("{}", volume)},
          {"currency", "KRW"}};
}

base::Json level(double price, double volume) {
  return {{"price", fmt::format("{}", price)}, {"volume", fmt::format("{}", volume)}};
}

// Two days of program net buying: the universe's persistence condition holds.
base::Json program_trades() {
  const base::Json day = {{"date", "2026-03-24"},
                          {"arbitrage", {{"buyVolume", "10"}, {"netBuyVolume", "100"}}},
                          {"nonArbitrage", {{"buyVolume", "10"}, {"netBuyVolume", "100"}}}};
  // The same day object is listed twice, date included, so the two days rest on the number of
  // items and not on different dates.
  return {{"items", {day, day}}};
}

base::Json investor_trading() {
  const base::Json day = {{"date", "2026-03-24"}, {"foreigner", {{"netBuyVolume", "5"}}}};
  return {{"items", {day, day}}};
}

// Recent trades at one price, stamped seconds before `now`: all count as buys.
base::Json trades(base::Instant now) {
  base::Json items = base::Json::array();
  // The newest comes first: with the clock at 10:40:00 the stamps read 10:39:58, 10:39:57 and
  // 10:39:56.
  for (int i = 0; i < 3; ++i)
    items.push_back({{"price", "10900"},
                     {"volume", "10"},
                     {"timestamp", base::format_kst_iso(now - std::chrono::seconds(2 + i))},
                     {"currency", "KRW"}});
  return items;
}

}  // namespace

// The last close of 10,900 against the high of 11,000 is a pullback of 100 / 11,000, or 0.91%, the
// figure the entry alert shows. Changing a price here changes that text and may turn the signal
// off.
base::Json qualifying_candles() {
  std::vector<base::Json> oldest_first;
  // A steady rise from 10,000 to 10,950, then a peak at 11,000.
  for (int i = 0; i < 30; ++i) {
    const double close = 10000 + i * 950.0 / 29;
    // Without this case the last high of the rise would be 10,960; the one candle at 11,000 makes
    // the peak.
    const double high = i == 29 ? 11000 : close + 10;
    oldest_first.push_back(candle(i, close - 20, high, close - 30, close, 1000));
  }
  // The pullback: heavy volume below the peak.
  for (int i = 30; i < 35; ++i) oldest_first.push_back(candle(i, 10890, 10900, 10850, 10880, 4000));
  // The rebound on half that volume.
  for (int i = 35; i < 40; ++i) oldest_first.push_back(candle(i, 10880, 10910, 10870, 10900, 2000));
  return base::Json(std::vector<base::Json>(oldest_first.rbegin(), oldest_first.rend()));
}

base::Json price_items(double last_price) {
  return base::Json::array({{{"symbol", "000000"},
                             {"timestamp", "2026-03-25T10:40:00+09:00"},
                             {"lastPrice", fmt::format("{}", last_price)},
                             {"currency", "KRW"}}});
}

FakeStock qualifying_stock(const std::string& code, const std::string& name, double amount) {
  FakeStock s;
  s.code = code;
  s.name = name;
  s.amount = amount;
  s.prices = price_items(10900);
  s.candles = {{"candles", qualifying_candles()}};
  s.book = {{"timestamp", "2026-03-25T10:40:00+09:00"},
            {"currency", "KRW"},
            {"asks", {level(10910, 500)}},
            {"bids", {level(10900, 500)}}};
  s.warnings = base::Json::array();
  return s;
}

FakeStock::FakeStock() {
  prices = book = warnings = nullptr;
  candles = {{"candles", nullptr}};
  program = program_trades();
  investor = investor_trading();
}

Monitor::Monitor() {
  store_credentials();
  // One cycle per run unless a test asks for more.
  settings_.set("poll_seconds", 3600);
  // Stocks not in the table answer empty lists.
  market_.set_default({});
  // Trades are made at request time, so they stay 2 to 4 seconds old after a test moves the clock.
  market_.make_trades([this] { return trades(clock_.now()); });
  route_listing();
  monitor_ = std::make_unique<app::Monitor>(settings_, [this] { return clock_.now(); });
}

Monitor::~Monitor() {
  monitor_.reset();
  // A handler still answering a request that the client gave up on reads the
  // stock table: it must end before the table goes.
  api_.stop();
  // The listing handler locks the mutex and reads the table as well. Both are members of this
  // class, destroyed before the base class that holds the servers, so the servers cannot be left
  // to stop by themselves.
  listing_.stop();
}

void Monitor::put_stock(const FakeStock& stock) {
  std::lock_guard lock(mutex_);
  stocks_[stock.code] = stock;
  market_.script(stock.code, stock);
}

// The stock must have been put before: at() throws for an unknown code. The change runs with the
// mutex held, so it must not call put_stock, change_stock, override_listing or listing_text, which
// lock the same non-recursive mutex.
void Monitor::change_stock(const std::string& code, const std::function<void(FakeStock&)>& change) {
  std::lock_guard lock(mutex_);
  auto& stock = stocks_.at(code);
  change(stock);
  market_.script(code, stock);
}

void Monitor::on_request(
    std::function<void(const std::string& path, const std::string& code)> hook) {
  market_.on_request(std::move(hook));
}

void Monitor::override_listing(
    std::function<std::optional<std::string>(const std::string& path)> answer) {
  std::lock_guard lock(mutex_);
  listing_override_ = std::move(answer);
}

void Monitor::route_listing() {
  listing_.get(".*\\.csv", [this](const httplib::Request& req, httplib::Response& res) {
    std::function<std::optional<std::string>(const std::string&)> answer;
    {
      std::lock_guard lock(mutex_);
      // The function is copied under the lock and called after its release, so an answer may
      // itself call listing_text or take long without blocking the table.
      answer = listing_override_;
    }
    if (answer) {
      if (auto text = answer(req.path)) return res.set_content(*text, "text/csv");
    }
    res.set_content(listing_text(), "text/csv");
  });
}

std::string Monitor::listing_text() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> rows;
  // Rows come in the order of their codes, not of their amounts. A stock kept out of the listing
  // still answers market requests, which is how tests price an open position without making it a
  // candidate.
  for (const auto& [code, s] : stocks_)
    if (s.in_listing)
      rows.push_back(fmt::format(
          "{},KR7{}003,{},KOSPI,,10900,1,500,5.0,10000,11000,9900,2000000,{:.0f},1,1,STK", code,
          code, s.name, s.amount));
  // A listing never comes without rows; this one keeps the file valid.
  rows.push_back(
      "999990,KR7999990003,조용한종목,KOSPI,,4000,1,0,0.0,4000,4000,4000,10,40000,1,1,STK");
  return sources_test::listing_csv(rows);
}

positions::Position Monitor::open_position(const std::string& code, const std::string& name,
                                           double entry_price) {
  return positions::open_position(code, name, entry_price, nullptr,
                                  clock_.now() - std::chrono::minutes(5));
}

void Monitor::record_losing_trade() {
  auto p = positions::open_position("888880", "손실종목", 10000, nullptr,
                                    clock_.now() - std::chrono::minutes(30));
  // Entry at 10,000 and a full exit at 9,000 lose 10%. With the clock at 10:40 the trade runs from
  // 10:10 to 10:20, so it falls on the clock's day.
  positions::apply_exit(p, {std::string(positions::kFullExit), "손절", 100, std::nullopt}, 9000,
                        clock_.now() - std::chrono::minutes(20));
}

std::vector<Seen> Monitor::take_until(const std::function<bool(const Seen&)>& last) {
  std::vector<Seen> out;
  // Waiting goes by the real clock, since the test's clock stands still unless it is moved.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    auto e = monitor_->queue().pop_for(std::chrono::milliseconds(50));
    if (!e) continue;
    const Seen m(std::move(*e));
    // Dropped messages never reach the condition, so waiting for a feed or gate event needs
    // keep_cycle_state_ set first.
    if (left_out(m)) continue;
    out.push_back(m);
    if (last(m)) return out;
  }
  ADD_FAILURE() << "the awaited message did not come; got " << out.size() << " messages";
  return out;
}

std::vector<Seen> Monitor::run_one_cycle() {
  EXPECT_TRUE(monitor_->start().started);
  auto out = take_until(is_last_check);
  // A stop cuts requests under way short (KakaoTalk copies too), so stop only
  // once the threads have gone quiet: no message and no answered request for a while.
  const auto quiet = std::chrono::milliseconds(300);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  auto answered = api_.request_count() + kakao_.request_count();
  auto last_activity = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - last_activity < quiet &&
         std::chrono::steady_clock::now() < give_up) {
    if (auto e = monitor_->queue().pop_for(std::chrono::milliseconds(20))) {
      Seen m(std::move(*e));
      if (!left_out(m)) out.push_back(std::move(m));
      last_activity = std::chrono::steady_clock::now();
    }
    // Answered requests are watched as well, because KakaoTalk copies can go on without any
    // message.
    if (const auto now_answered = api_.request_count() + kakao_.request_count();
        now_answered != answered) {
      answered = now_answered;
      last_activity = std::chrono::steady_clock::now();
    }
  }
  monitor_->stop();
  monitor_->wait();
  // Draining after wait picks up what the threads sent while they were ending.
  for (auto& m : drain()) out.push_back(std::move(m));
  return out;
}

std::vector<Seen> Monitor::drain() {
  std::vector<Seen> out;
  for (auto& e : monitor_->queue().drain()) {
    Seen m(std::move(e));
    if (!left_out(m)) out.push_back(std::move(m));
  }
  return out;
}

bool Monitor::left_out(const Seen& m) const {
  if (!keep_progress_ && is_progress(m)) return true;
  return !keep_cycle_state_ &&
         (m.kind == test_support::Kind::feed || m.kind == test_support::Kind::gate);
}

std::size_t Monitor::requests_for(const std::string& path, const std::string& code) const {
  // Commas around both the list and the code make it match whole codes: 11111 is not found in
  // ,111110,. A request is counted once even when both parameters name the code.
  std::size_t n = 0;
  for (const auto& r : api_.requests_to(path))
    if (r.query_value("symbol") == code ||
        ("," + r.query_value("symbols") + ",").find("," + code + ",") != std::string::npos)
      ++n;
  return n;
}

bool is_progress(const Seen& m) {
  return m.kind == test_support::kKindUpdate && m.text().starts_with("후보 선정 중…");
}

bool is_last_check(const Seen& m) {
  return m.kind == test_support::kKindUpdate && m.text().starts_with("마지막 확인: ");
}

bool is_rows(const Seen& m) {
  return m.kind == test_support::kKindRows;
}

std::vector<std::string> texts_of_kind(const std::vector<Seen>& messages, test_support::Kind kind) {
  std::vector<std::string> out;
  for (const auto& m : messages)
    if (m.kind == kind) out.push_back(m.text());
  return out;
}

}  // namespace monitor_test
