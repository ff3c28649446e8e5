#include "app/monitor.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "app/monitor_texts.hpp"
#include "app/setting_value.hpp"
#include "base/numbers.hpp"
#include "engine/trades.hpp"
#include "market/credentials.hpp"
#include "market/operations.hpp"
#include "notify/config.hpp"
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
constexpr std::string_view kUnknownFailure = "알 수 없는 오류";
// Far beyond what the request budget allows; keeps the universe's 3n in range.
constexpr double kLargestUniverseSize = 10000;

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

}  // namespace

Monitor::Monitor(base::AppSettings& settings, base::Clock clock, KakaoSender send)
    : _settings(settings),
      _clock(clock ? std::move(clock) : base::Clock(base::system_now)),
      _send(send ? std::move(send) : KakaoSender(notify::send_to_me)),
      _stop_event(std::make_shared<base::StopEvent>()) {}

Monitor::~Monitor() {
  stop();
  wait();
}

StartResult Monitor::start() {
  if (_running) return {};
  if (!market::is_configured())
    return {false,
            StartWarning{std::string(NEED_SETTINGS_TITLE), std::string(NEED_CREDENTIALS_TEXT)}};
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
  return _clock();
}

void Monitor::_run_loop(base::StopEvent& stop_event) {
  RunState run;
  while (!stop_event.is_set()) {
    run.kakao_failures = 0;
    run.first_kakao_error.clear();
    std::optional<std::string> failure;
    try {
      _run_cycle(stop_event, run);
    } catch (const std::exception& e) {
      failure = e.what();
    } catch (...) {
      failure = std::string(kUnknownFailure);
    }
    if (run.kakao_failures > 0)
      _queue.push(UiMessage::update(kakao_failure_text(run.kakao_failures, run.first_kakao_error)));
    if (failure) _queue.push(UiMessage::update(cycle_error_text(*failure)));
    stop_event.wait_for(_poll_wait());
  }
}

std::chrono::duration<double> Monitor::_poll_wait() {
  double seconds = 0;
  try {
    seconds = number_setting(_settings, "poll_seconds");
  } catch (const SettingError& e) {
    _queue.push(UiMessage::update(cycle_error_text(e.what())));
    seconds = base::to_number(base::DEFAULT_APP_SETTINGS()["poll_seconds"], "poll_seconds");
  }
  const std::chrono::duration<double> longest = kLongestPollWait;
  return std::chrono::duration<double>(std::clamp(seconds, 0.0, longest.count()));
}

void Monitor::_run_cycle(base::StopEvent& stop_event, RunState& run) {
  const base::Instant now = _now();
  _refresh_universe(now);
  _refresh_index_candles(now, run);

  const risk::RiskGate gate =
      risk::check_risk_gate(positions::list_all_positions(), number_setting(_settings, "capital"),
                            _settings.snapshot(), now);

  std::vector<SignalRow> rows;
  for (const auto& candidate : _universe) {
    if (stop_event.is_set()) break;
    const auto cached = run.index_candles.find(candidate.market);
    const std::optional<base::Json> index =
        cached == run.index_candles.end() ? std::nullopt : cached->second;
    if (auto row = _evaluate_one(candidate, index, gate, run)) rows.push_back(std::move(*row));
  }
  const std::size_t count = rows.size();
  _queue.push(UiMessage::rows(std::move(rows)));
  _queue.push(UiMessage::update(last_check_text(_now(), count)));

  _check_open_positions(run);
}

void Monitor::_refresh_universe(base::Instant now) {
  const double refresh_minutes = number_setting(_settings, "universe_refresh_minutes");
  if (_universe_fetched_at) {
    const std::chrono::duration<double> age = now - *_universe_fetched_at;
    if (age.count() < refresh_minutes * 60) return;
  }
  const double size = number_setting(_settings, "universe_size");
  const int n = static_cast<int>(std::clamp(std::floor(size), 0.0, kLargestUniverseSize));
  _universe = universe::get_candidate_universe(n, now);
  _universe_fetched_at = now;
  _queue.push(UiMessage::update(universe_refreshed_text(_universe.size(), now)));
}

void Monitor::_refresh_index_candles(base::Instant now, RunState& run) {
  if (run.last_index_fetch && now - *run.last_index_fetch < INDEX_REFRESH) return;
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
  const base::Json* price_item = first_price_item(prices);
  if (!price_item || !candles.ok || !orderbook.ok || !trades.ok || !warnings.ok)
    return std::nullopt;

  const double price = base::number_member(*price_item, "lastPrice");
  const base::Json& bars = required_member(candles, "candles");
  const auto tagged = engine::classify_trades_tick_rule(required_member(trades, "items"));
  const auto score =
      engine::score_candidate(price, bars, orderbook.data, tagged, index_candles, _now());
  const auto entry =
      engine::check_entry_signal(price, bars, score, required_member(warnings, "items"));

  if (entry.signal && gate.allow_entry) {
    const base::Instant now = _now();
    const auto last = _alerted_recently.find(code);
    if (last == _alerted_recently.end() || now - last->second > ENTRY_ALERT_SUPPRESSION) {
      _alerted_recently[code] = now;
      _fire_entry_alert(candidate.name, code, price, entry, score, run);
    }
  }
  return signal_row(candidate.name, code, candidate.market, price, score, entry);
}

void Monitor::_fire_entry_alert(std::string_view name, std::string_view code, double price,
                                const engine::EntrySignal& entry,
                                const engine::CandidateScore& score, RunState& run) {
  std::string text = entry_alert_text(name, code, price, entry, score);
  _queue.push(UiMessage::alert(text));
  _send_to_kakao(text, run);
}

void Monitor::_check_open_positions(RunState& run) {
  for (auto& position : positions::list_open_positions()) {
    const auto prices = market::fetch_prices({position.code});
    const base::Json* price_item = first_price_item(prices);
    if (!price_item) continue;
    const base::Json price(base::number_member(*price_item, "lastPrice"));
    positions::update_peak_price(position, price);
    const auto action = positions::check_exit(position, price, _settings.snapshot(), _now());
    if (!action) continue;
    std::string text = exit_alert_text(position.name, position.code, action->reason,
                                       price.get<double>(), action->qty_pct);
    _queue.push(UiMessage::alert(text));
    _send_to_kakao(text, run);
    _queue.push(UiMessage::exit_signal(position.id, action));
  }
}

void Monitor::_send_to_kakao(const std::string& text, RunState& run) {
  try {
    if (notify::is_authorized()) _send(text);  // a refusal in the result is not reported
  } catch (const std::exception& e) {
    if (run.kakao_failures++ == 0) run.first_kakao_error = e.what();
  } catch (...) {
    if (run.kakao_failures++ == 0) run.first_kakao_error = std::string(kUnknownFailure);
  }
}

}  // namespace app
