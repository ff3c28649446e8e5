#include "app/monitor.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "app/monitor_texts.hpp"
#include "app/setting_value.hpp"
#include "base/endpoints.hpp"
#include "base/error_texts.hpp"
#include "base/numbers.hpp"
#include "engine/trades.hpp"
#include "market/credentials.hpp"
#include "market/operations.hpp"
#include "notify/send.hpp"
#include "positions/exit_rules.hpp"
#include "positions/store.hpp"
#include "risk/circuit_breaker.hpp"
#include "universe/candidate_universe.hpp"

namespace app {
namespace {

constexpr std::array<std::string_view, 2> kIndexes{"KOSPI", "KOSDAQ"};
constexpr int kIndexCandleCount = 30;
constexpr int kCandleCount = 200;
constexpr int kTradeCount = 50;
// Longest wait between cycles, whatever poll_seconds says, so that a huge
// value cannot overflow the wait's clock arithmetic.
constexpr std::chrono::hours kLongestPollWait{24};
// Far beyond what the request budget allows; keeps the universe's 3n in range.
constexpr double kLargestUniverseSize = 10000;
// A build cut short by a listing outage is tried again after this long, so a
// hanging host costs one short time-out a minute, not one every cycle.
constexpr std::chrono::seconds kListingOutageRetry{60};
// The update label while the universe is built: first the listing, then the live checks.
constexpr std::string_view kUniverseBuilding = "후보 선정 중…";

std::string universe_progress_text(int checked, int to_check) {
  return fmt::format("{} {}/{}", kUniverseBuilding, checked, to_check);
}

// Element 0 of a price answer's items, when the answer is usable.
const base::Json* first_price_item(const market::ApiResult& result) {
  if (!result.ok) return nullptr;
  const base::Json& items = result["items"];
  if (!items.is_array() || items.empty()) return nullptr;
  return &items.front();
}

// A member that an ok answer must carry. Its absence fails the cycle instead
// of reading as an empty list: a warnings answer without `items` must not pass
// for a stock without warnings.
const base::Json& required_member(const market::ApiResult& result, std::string_view member) {
  const auto it = result.data.is_object() ? result.data.find(member) : result.data.end();
  if (it == result.data.end()) throw std::runtime_error(missing_member_text(member));
  return *it;
}

std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return std::string(base::kUnknownFailure);
  }
}

// The cycle's risk gate. One that cannot be computed (a stored record or a
// setting that does not read) holds entry alerts back, as a gate that forbids
// them, and gives its failure in `failure`: the exit watch must still run.
risk::RiskGate risk_gate_or_closed(const base::AppSettings& settings, base::Instant now,
                                   std::optional<std::string>& failure) {
  try {
    return risk::check_risk_gate(positions::list_all_positions(),
                                 number_setting(settings, "capital"), settings.snapshot(), now);
  } catch (...) {
    failure = failure_text(std::current_exception());
  }
  risk::RiskGate closed;
  closed.allow_entry = false;
  closed.reason = *failure;
  return closed;
}

}  // namespace

Monitor::Monitor(base::AppSettings& settings, base::Clock clock, KakaoSender send, EventSink sink)
    : settings_(settings),
      clock_(clock ? std::move(clock) : base::Clock(base::system_now)),
      _stop_event(std::make_shared<base::StopEvent>()),
      kakao_copies_(send ? std::move(send) : KakaoSender(notify::send_message)),
      events_(sink ? std::move(sink) : _queue.sink()) {}

Monitor::~Monitor() {
  stop();
  wait();
}

StartResult Monitor::start() {
  if (_running) return {};
  if (!market::is_configured())
    return {false,
            StartWarning{std::string(kNeedSettingsTitle), std::string(kNeedCredentialsText)}};
  _running = true;
  // A fresh stop signal: the previous worker, if still in its last cycle,
  // keeps the one that was set for it and ends.
  auto stop_event = std::make_shared<base::StopEvent>();
  _stop_event = stop_event;
  std::thread previous = std::move(_worker_thread);
  _worker_thread = std::thread([this, stop_event, previous = std::move(previous)]() mutable {
    if (previous.joinable()) previous.join();
    _run_loop(*stop_event);
  });
  return {true, std::nullopt};
}

void Monitor::stop() {
  _running = false;
  _stop_event->set();
}

void Monitor::wait() {
  if (_worker_thread.joinable()) _worker_thread.join();
}

base::Instant Monitor::_now() const {
  return clock_();
}

void Monitor::_run_loop(base::StopEvent& stop_event) {
  const base::StopScope stop_scope(stop_event);  // cuts requests and pacing waits short
  RunState run;
  while (!stop_event.is_set()) {
    std::optional<std::string> failure;
    const market::FeedRecord feed_before = market::feed_record();
    try {
      _run_cycle(stop_event, run);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = std::string(base::kUnknownFailure);
    }
    // A cycle cut short by a stop ends quietly: its failures (a request or a
    // KakaoTalk send cut short) are the stop's doing.
    auto kakao_lines = kakao_copies_.take_cycle_lines();
    if (!stop_event.is_set()) {
      for (auto& line : kakao_lines) events_.warning(std::move(line));
      if (failure) events_.warning(cycle_error_text(*failure));
      _report_feed(feed_before, run);
    }
    stop_event.wait_for(_poll_wait(run));
  }
}

void Monitor::_report_feed(const market::FeedRecord& before, RunState& run) {
  const market::FeedRecord after = market::feed_record();
  if (after.answers > before.answers) {
    run.last_data = _now();
    run.feed = FeedState::reading;
    run.refused_cycles = 0;
    events_.feed(FeedState::reading, {}, run.last_data);
    return;
  }
  if (after.failures == before.failures) return;  // nothing asked: the state stands
  if (after.last_failure == market::ApiFailure::auth_refused) {
    run.feed = FeedState::auth_refused;
    ++run.refused_cycles;
    events_.feed(FeedState::auth_refused, std::string(kAuthRefusedText), run.last_data);
    events_.warning(auth_refused_warning_text(after.last_error));
    return;
  }
  run.feed = FeedState::unreachable;
  run.refused_cycles = 0;
  events_.feed(FeedState::unreachable,
               after.last_failure == market::ApiFailure::unreachable
                   ? unreachable_text(base::endpoints().api_base)
                   : no_market_data_text(after.last_error),
               run.last_data);
}

std::chrono::duration<double> Monitor::_poll_wait(const RunState& run) {
  double seconds = 0;
  try {
    seconds = number_setting(settings_, "poll_seconds");
  } catch (const SettingError& e) {
    events_.warning(cycle_error_text(e.what()));
    seconds = base::to_number(base::DEFAULT_APP_SETTINGS()["poll_seconds"], "poll_seconds");
  }
  const std::chrono::duration<double> longest = kLongestPollWait;
  seconds = std::clamp(seconds, 0.0, longest.count());
  if (run.refused_cycles > 0) {
    const double refused_longest = std::chrono::duration<double>(kLongestRefusedWait).count();
    const double backoff = std::ldexp(std::max(seconds, 1.0), std::min(run.refused_cycles, 16));
    seconds = std::max(seconds, std::min(backoff, refused_longest));
  }
  return std::chrono::duration<double>(seconds);
}

void Monitor::_run_cycle(base::StopEvent& stop_event, RunState& run) {
  run.failed_candidates = 0;
  run.first_candidate_failure.clear();
  std::optional<std::string> gate_failure;
  // A failure on the entry side ends that side only: a stop-loss alert must
  // not be lost to a broken candidate answer or universe build. The failure is
  // still the cycle's error, reported after the exit watch.
  std::exception_ptr entry_failure;
  try {
    _watch_entries(stop_event, run, gate_failure);
  } catch (...) {
    if (stop_event.is_set()) throw;
    entry_failure = std::current_exception();
  }
  if (gate_failure) events_.warning(risk_gate_unreadable_text(*gate_failure));

  _check_open_positions(stop_event);
  if (entry_failure) std::rethrow_exception(entry_failure);
}

void Monitor::_watch_entries(base::StopEvent& stop_event, RunState& run,
                             std::optional<std::string>& gate_failure) {
  const base::Instant now = _now();
  _refresh_universe(now);
  _refresh_index_candles(now, run);

  const risk::RiskGate gate = risk_gate_or_closed(settings_, now, gate_failure);
  events_.gate(gate_failure ? std::nullopt : std::optional<risk::RiskGate>(gate),
               gate_failure.value_or(std::string()));

  std::vector<SignalRow> rows;
  run.charts = std::make_shared<ChartSnapshot>();
  run.auth_refused = false;
  for (const auto& candidate : _universe) {
    // Keys refused: every further request would be refused too.
    if (stop_event.is_set() || run.auth_refused) break;
    const auto cached = run.index_candles.find(candidate.market);
    const std::optional<base::Json> index =
        cached == run.index_candles.end() ? std::nullopt : cached->second;
    if (auto row = _evaluate_one(candidate, index, gate, run)) rows.push_back(std::move(*row));
  }
  const std::size_t count = rows.size();
  events_.rows(std::move(rows), std::move(run.charts));
  events_.status(
      last_check_text(_now(), count, run.failed_candidates, run.first_candidate_failure));
}

void Monitor::_refresh_universe(base::Instant now) {
  const double refresh_minutes = number_setting(settings_, "universe_refresh_minutes");
  if (universe_retry_at_) {
    if (now < *universe_retry_at_) return;
  } else if (_universe_fetched_at) {
    const std::chrono::duration<double> age = now - *_universe_fetched_at;
    if (age.count() < refresh_minutes * 60) return;
  }
  const double size = number_setting(settings_, "universe_size");
  const int n = static_cast<int>(std::clamp(std::floor(size), 0.0, kLargestUniverseSize));
  events_.status(std::string(kUniverseBuilding));
  auto build = universe::build_candidate_universe(n, now, [this](int checked, int to_check) {
    events_.status(universe_progress_text(checked, to_check));
  });
  base::throw_if_stop_requested();  // a build cut by a stop is not kept
  _universe = std::move(build.candidates);
  _universe_fetched_at = now;
  universe_retry_at_.reset();
  if (build.listing_outage) {
    universe_retry_at_ = now + kListingOutageRetry;
    events_.warning(universe::listing_outage_text(*build.listing_outage));
  }
  events_.status(universe_refreshed_text(_universe.size(), now));
}

void Monitor::_refresh_index_candles(base::Instant now, RunState& run) {
  if (run.last_index_fetch && now - *run.last_index_fetch < kIndexRefresh) return;
  for (std::string_view index : kIndexes) {
    const auto result = market::fetch_index_candles(std::string(index), "1m", kIndexCandleCount);
    run.index_candles[std::string(index)] =
        result.ok ? std::optional<base::Json>(required_member(result, "candles")) : std::nullopt;
  }
  run.last_index_fetch = now;
}

std::optional<SignalRow> Monitor::_evaluate_one(const universe::Candidate& candidate,
                                                const std::optional<base::Json>& index_candles,
                                                const risk::RiskGate& gate, RunState& run) {
  const std::string& code = candidate.code;
  // Always all five, one after another, so that every candidate costs the same.
  const auto prices = market::fetch_prices({code});
  const auto candles = market::fetch_candles(code, "1m", kCandleCount);
  const auto orderbook = market::fetch_orderbook(code);
  const auto trades = market::fetch_recent_trades(code, kTradeCount);
  const auto warnings = market::fetch_warnings(code);
  for (const market::ApiResult* result : {&prices, &candles, &orderbook, &trades, &warnings}) {
    if (result->ok) continue;
    // A request that a stop cut short says nothing about the server.
    if (base::stop_requested()) return std::nullopt;
    if (result->failure == market::ApiFailure::auth_refused) run.auth_refused = true;
    if (run.failed_candidates++ == 0)
      run.first_candidate_failure =
          result->error.empty() ? std::string(base::kUnknownFailure) : result->error;
    return std::nullopt;
  }
  const base::Json* price_item = first_price_item(prices);
  if (!price_item) return std::nullopt;  // no price: left out, but nothing failed

  const double price = base::number_member(*price_item, "lastPrice");
  const base::Json& bars = required_member(candles, "candles");
  const auto tagged = engine::classify_trades_tick_rule(required_member(trades, "items"));
  const auto score =
      engine::score_candidate(price, bars, orderbook.data, tagged, index_candles, _now());
  const auto entry =
      engine::check_entry_signal(price, bars, score, required_member(warnings, "items"));
  if (auto series = build_chart_series(code, candidate.name, bars, price))
    run.charts->insert_or_assign(code, std::move(*series));

  if (entry.signal && gate.allow_entry) {
    const base::Instant now = _now();
    const auto last = _alerted_recently.find(code);
    if (last == _alerted_recently.end() || now - last->second > kEntryAlertSuppression) {
      _alerted_recently[code] = now;
      _fire_entry_alert(candidate.name, code, price, entry, score);
    }
  }
  return signal_row(candidate.name, code, candidate.market, price, score, entry);
}

void Monitor::_fire_entry_alert(std::string_view name, std::string_view code, double price,
                                const engine::EntrySignal& entry,
                                const engine::CandidateScore& score) {
  std::string text = entry_alert_text(name, code, price, entry, score);
  const base::Instant now = _now();
  events_.entry_alert(std::string(code), std::string(name), price, now, text);
  kakao_copies_.send_entry(text, now);
}

void Monitor::_check_open_positions(const base::StopEvent& stop_event) {
  auto scan = positions::scan_open_positions();
  for (const auto& record : scan.unreadable)
    events_.warning(position_skipped_text(record.label, record.error));
  for (auto& position : scan.open) {
    try {
      const auto prices = market::fetch_prices({position.code});
      const base::Json* price_item = first_price_item(prices);
      if (!price_item) continue;
      const base::Json price(base::number_member(*price_item, "lastPrice"));
      positions::update_peak_price(position, price);
      const auto action = positions::check_exit(position, price, settings_.snapshot(), _now());
      if (!action) continue;
      std::string text = exit_alert_text(position.name, position.code, action->reason,
                                         price.get<double>(), action->qty_pct);
      const base::Instant now = _now();
      events_.exit_alert(position.id, position.code, position.name, *action, price.get<double>(),
                         now, text);
      kakao_copies_.send_exit(position.id, action->reason, action->qty_pct, text, now,
                              kakao_resend_interval(settings_));
      events_.exit_signal(position.id, action);
    } catch (...) {
      if (stop_event.is_set()) throw;
      events_.warning(position_skipped_text(positions::record_label(base::Json(position)),
                                            failure_text(std::current_exception())));
    }
  }
}

}  // namespace app
