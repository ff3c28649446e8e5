#include "app/monitor.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <set>
#include <stdexcept>

#include <fmt/format.h>

#include "app/answer_items.hpp"
#include "app/incremental_candles.hpp"
#include "app/monitor_texts.hpp"
#include "app/setting_value.hpp"
#include "base/endpoints.hpp"
#include "base/error_texts.hpp"
#include "base/http_client.hpp"
#include "base/locations.hpp"
#include "base/numbers.hpp"
#include "engine/trades.hpp"
#include "market/client_hooks.hpp"
#include "market/credentials.hpp"
#include "market/operations.hpp"
#include "market/pacing.hpp"
#include "market/rate_limiter.hpp"
#include "notify/send.hpp"
#include "positions/exit_rules.hpp"
#include "positions/store.hpp"
#include "risk/circuit_breaker.hpp"
#include "universe/candidate_universe.hpp"

namespace app {
namespace {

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
    return risk_gate_now(settings, now);
  } catch (...) {
    failure = failure_text(std::current_exception());
  }
  risk::RiskGate closed;
  closed.allow_entry = false;
  closed.reason = *failure;
  return closed;
}

// The lock file of the monitor of one set of keys, in the per-user folder that
// the user's programs share; named by a fingerprint of the client id.
std::filesystem::path monitor_lock_path() {
  const std::string client_id = base::text_member(market::detail::_load_config(), "client_id");
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char c : client_id) hash = (hash ^ c) * 1099511628211ULL;
  std::error_code ec;
  std::filesystem::create_directories(market::SHARED_CONFIG_DIR(), ec);
  return market::SHARED_CONFIG_DIR() /
         base::utf8_path(fmt::format("토스api_감시_{:016x}.lock", hash));
}

}  // namespace

risk::RiskGate risk_gate_now(const base::AppSettings& settings, base::Instant now) {
  return risk::check_risk_gate(positions::list_all_positions(), number_setting(settings, "capital"),
                               settings.snapshot(), now);
}

Monitor::Monitor(base::AppSettings& settings, base::Clock clock, KakaoSender send, EventSink sink)
    : settings_(settings),
      clock_(clock ? std::move(clock) : base::Clock(base::system_now)),
      _stop_event(std::make_shared<base::StopEvent>()),
      kakao_copies_(send ? std::move(send) : KakaoSender(notify::send_message)),
      events_(sink ? std::move(sink) : _queue.sink()) {}

Monitor::~Monitor() {
  stop();
  wait();
  if (recorder_ && active_recorder() == recorder_) install_recorder(nullptr, {});
}

void Monitor::_start_recording() {
  if (!record_enabled(settings_)) {
    if (recorder_ && active_recorder() == recorder_) install_recorder(nullptr, {});
    recorder_.reset();
    return;
  }
  const base::Instant now = _now();
  remove_old_day_records(now, record_keep_days(settings_));
  if (!recorder_) recorder_ = std::make_shared<DayRecorder>(record_folder());
  install_recorder(recorder_, clock_);
  // What a replay starts from: the settings in force and the stored positions.
  base::Json positions = nullptr;
  try {
    positions = base::Json(positions::list_all_positions());
  } catch (const std::exception&) {
  }
  record_frame(
      "start", now,
      {{"run", runs_started_}, {"settings", settings_.snapshot()}, {"positions", positions}});
}

StartResult Monitor::start() {
  if (_running) return {};
  if (!market::is_configured())
    return {false,
            StartWarning{std::string(kNeedSettingsTitle), std::string(kNeedCredentialsText)}};
  // Two monitors on the same keys would split one budget of requests between
  // them, each pacing alone, and double every exit alert: the second one
  // refuses. A folder where no lock can be made does not keep a start back.
  try {
    keys_lock_ = base::platform::FileLock::try_lock(monitor_lock_path());
    if (!keys_lock_)
      return {false, StartWarning{std::string(kAlreadyMonitoringTitle),
                                  std::string(kAlreadyMonitoringText)}};
  } catch (const std::exception&) {
  }
  _running = true;
  ++runs_started_;
  _start_recording();
  std::shared_ptr<StreamFeed> stream;
  // An empty stream address turns the stream off as the setting does.
  if (base::extra_flag(settings_, base::kStreamEnabledKey) && market::StreamClient::available() &&
      !base::endpoints().stream_base.empty()) {
    // Only the changes between live and down are told (and a new reason for
    // being down); the attempts in between are not.
    auto told = std::make_shared<std::optional<market::StreamStatus>>();
    stream = std::make_shared<StreamFeed>(
        [this, told](const market::StreamStatus& status) {
          if (status.state == market::StreamState::connecting) return;
          if (*told && **told == status) return;
          *told = status;
          events_.stream(status.state == market::StreamState::live, std::string(status.word()),
                         status.detail);
        },
        [this] {
          StreamFeedOptions options = stream_options_;
          if (!options.clock) options.clock = clock_;
          return options;
        }());
    stream->start();
  }
  stream_ = stream;
  // A fresh stop signal: the previous worker, if still in its last cycle,
  // keeps the one that was set for it and ends.
  auto stop_event = std::make_shared<base::StopEvent>();
  _stop_event = stop_event;
  auto first_pass = std::make_shared<base::StopEvent>();
  std::thread previous_watch = std::move(watch_thread_);
  watch_thread_ = std::thread(
      [this, stop_event, first_pass, stream, previous = std::move(previous_watch)]() mutable {
        if (previous.joinable()) previous.join();
        _run_watch(*stop_event, *first_pass, stream);
      });
  std::thread previous = std::move(_worker_thread);
  _worker_thread =
      std::thread([this, stop_event, first_pass, stream, previous = std::move(previous)]() mutable {
        if (previous.joinable()) previous.join();
        // A position past its stop is alerted before any candidate is fetched.
        while (!first_pass->is_set() && !stop_event->is_set())
          first_pass->wait_for(base::kStopCheckInterval);
        _run_loop(*stop_event, std::move(stream));
      });
  return {true, std::nullopt};
}

void Monitor::stop() {
  _running = false;
  _stop_event->set();
  keys_lock_.reset();
}

void Monitor::wait() {
  if (_worker_thread.joinable()) _worker_thread.join();
  if (watch_thread_.joinable()) watch_thread_.join();
}

base::Instant Monitor::_now() const {
  return clock_();
}

void Monitor::_run_loop(base::StopEvent& stop_event, std::shared_ptr<StreamFeed> stream) {
  const base::StopScope stop_scope(stop_event);  // cuts requests and pacing waits short
  const RecordContextScope record_context("scan");
  RunState run;
  run.stream = std::move(stream);
  // The stream closes with the run, on this thread: the window's stop waits for nothing.
  struct StreamCloser {
    StreamFeed* stream;
    ~StreamCloser() {
      if (stream) stream->stop();
    }
  } stream_closer{run.stream.get()};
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
    if (!stop_event.is_set()) {
      _post_kakao_lines();
      if (failure) events_.warning(cycle_error_text(*failure));
      _report_feed(feed_before, run);
    }
    stop_event.wait_for(_poll_wait(run));
  }
}

void Monitor::_report_feed(const market::FeedRecord& before, RunState& run) {
  const market::FeedRecord after = market::feed_record();
  if (after.answers > before.answers) {
    last_data_at_ = _now();
    run.feed = FeedState::reading;
    run.refused_cycles = 0;
    events_.feed(FeedState::reading, {}, last_data_at_);
    return;
  }
  if (after.failures == before.failures) return;  // nothing asked: the state stands
  if (after.last_failure == market::ApiFailure::auth_refused) {
    run.feed = FeedState::auth_refused;
    ++run.refused_cycles;
    // The warning first: the feed state is the last word of the cycle.
    events_.warning(auth_refused_warning_text(after.last_error));
    events_.feed(FeedState::auth_refused, std::string(kAuthRefusedText), last_data_at_);
    return;
  }
  run.feed = FeedState::unreachable;
  run.refused_cycles = 0;
  events_.feed(FeedState::unreachable,
               after.last_failure == market::ApiFailure::unreachable
                   ? unreachable_text(base::endpoints().api_base)
                   : no_market_data_text(after.last_error),
               last_data_at_);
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
  // The gate's line comes after the cycle's; a failure of the entry side is
  // still the cycle's error.
  std::exception_ptr entry_failure;
  try {
    _watch_entries(stop_event, run, gate_failure);
  } catch (...) {
    if (stop_event.is_set()) throw;
    entry_failure = std::current_exception();
  }
  if (gate_failure) events_.warning(risk_gate_unreadable_text(*gate_failure));
  if (entry_failure) std::rethrow_exception(entry_failure);
}

void Monitor::_watch_entries(base::StopEvent& stop_event, RunState& run,
                             std::optional<std::string>& gate_failure) {
  const base::Instant now = _now();
  record_frame("cycle", now);
  _refresh_universe(now, stop_event, run);
  if (run.stream) {
    std::vector<std::string> codes;
    for (const auto& candidate : _universe) codes.push_back(candidate.code);
    run.stream->set_candidates(std::move(codes));
  }
  const bool index_fetched = _refresh_index_candles(now, run);
  if (run.stream) _read_market_minute(index_fetched, now, stop_event, run);

  const risk::RiskGate gate = risk_gate_or_closed(settings_, now, gate_failure);
  events_.gate(gate_failure ? std::nullopt : std::optional<risk::RiskGate>(gate),
               gate_failure.value_or(std::string()));

  run.charts = std::make_shared<ChartSnapshot>();
  run.stale_line.clear();
  run.stale_rows = 0;
  run.auth_refused = false;
  std::vector<SignalRow> rows = _evaluate_candidates(stop_event, gate, run);
  const std::size_t count = rows.size();
  events_.rows(std::move(rows), std::move(run.charts));
  events_.status(last_check_text(_now(), count - run.stale_rows, run.failed_candidates,
                                 run.first_candidate_failure));
  if (!run.stale_line.empty()) events_.warning(run.stale_line);
}

namespace {

// The universe build's checks on the run's lanes: every stock the build may
// still need at once, each group within its budget, until an answer or a stop.
class LaneCheckRequests : public universe::CheckRequests {
 public:
  LaneCheckRequests(RequestLanes& lanes, const base::StopEvent& stop)
      : batch_(RequestBatch::create(lanes)), stop_(stop) {}
  ~LaneCheckRequests() override { batch_->close(); }
  LaneCheckRequests(const LaneCheckRequests&) = delete;
  LaneCheckRequests& operator=(const LaneCheckRequests&) = delete;

  void send(market::detail::RateGroup group, std::size_t key,
            std::function<market::ApiResult()> fetch) override {
    batch_->add(group, key, [fetch = std::move(fetch)] {
      const market::RequestTimeoutScope timeout(kUniverseCheckTimeout);
      return fetch();
    });
  }
  std::optional<Answer> next() override {
    // No deadline of its own: every request ends within its time-out.
    auto answer = batch_->next(RequestBatch::Clock::time_point::max(), stop_);
    if (!answer) return std::nullopt;
    return Answer{answer->key, std::move(answer->result)};
  }
  std::size_t width() const override { return SIZE_MAX; }

 private:
  std::shared_ptr<RequestBatch> batch_;
  const base::StopEvent& stop_;
};

}  // namespace

void Monitor::_refresh_universe(base::Instant now, const base::StopEvent& stop_event,
                                RunState& run) {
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
  LaneCheckRequests requests(*run.lanes, stop_event);
  universe::BuildContext context{{}, &requests};
  for (const auto& member : _universe) context.members.push_back(member.code);
  auto build = universe::build_candidate_universe(
      n, now,
      [this](int checked, int to_check) {
        events_.status(universe_progress_text(checked, to_check));
      },
      context);
  base::throw_if_stop_requested();  // a build cut by a stop is not kept
  _universe = std::move(build.candidates);
  _universe_fetched_at = now;
  // Rows held for candidates that left the universe are not shown again.
  std::erase_if(held_rows_, [&](const auto& held) {
    return std::none_of(_universe.begin(), _universe.end(),
                        [&](const universe::Candidate& c) { return c.code == held.first; });
  });
  universe_retry_at_.reset();
  if (build.kept_unanswered > 0 || build.left_unanswered > 0)
    events_.warning(universe_unanswered_text(build.kept_unanswered, build.left_unanswered));
  if (build.listing_outage) {
    universe_retry_at_ = now + kListingOutageRetry;
    events_.warning(universe::listing_outage_text(*build.listing_outage));
  }
  events_.status(universe_refreshed_text(_universe.size(), now));
}

bool Monitor::_refresh_index_candles(base::Instant now, RunState& run) {
  if (run.last_index_fetch && now - *run.last_index_fetch < kIndexRefresh) return false;
  for (std::string_view index : kIndexes) {
    const auto result = market::fetch_index_candles(std::string(index), "1m", kIndexCandleCount);
    run.index_candles[std::string(index)] =
        result.ok ? std::optional<base::Json>(required_member(result, "candles")) : std::nullopt;
  }
  run.last_index_fetch = now;
  return true;
}

void Monitor::_read_market_minute(bool index_fetched, base::Instant now,
                                  const base::StopEvent& stop_event, RunState& run) {
  // One index stands for the market: every bar of the server closes on its clock.
  const std::string index(kIndexes.front());
  const auto steady = std::chrono::steady_clock::now();
  std::optional<base::Instant> read;
  if (index_fetched) {
    if (const auto& candles = run.index_candles[index]) read = newest_bar_time(*candles);
  } else {
    // The turn of this computer's minute about to come or just come, while
    // the server's has not been seen to move for it.
    const auto minute = std::chrono::floor<std::chrono::minutes>(now);
    const auto into = now - minute;
    std::optional<base::Instant> turn;
    if (into >= std::chrono::minutes(1) - kMinuteTurnAhead) turn = minute + std::chrono::minutes(1);
    if (into < kMinuteTurnAfter) turn = minute;
    const bool near_turn = turn && run.minute_turn_seen != turn;
    if (run.market_minute && run.market_minute_read_at && !near_turn &&
        steady - *run.market_minute_read_at < kMarketMinuteReread)
      return;
    // On the run's lanes with a short wait: a hung read must not hold the
    // cycle until its time-out (its late answer is dropped).
    const auto batch = RequestBatch::create(*run.lanes);
    batch->add(market::detail::RateGroup::MARKET_INDICATOR_CHART, 0,
               [index] { return market::fetch_index_candles(index, "1m", 1); });
    auto answer = batch->next(RequestBatch::Clock::now() + kMarketMinuteWait, stop_event);
    batch->close();
    if (!answer) {
      run.market_minute_read_at.reset();  // asked again by the next cycle
      return;
    }
    const auto& result = answer->result;
    if (result.ok && result.data.is_object() && result.data.contains("candles"))
      read = newest_bar_time(result.data.at("candles"));
  }
  if (read && run.market_minute && *read != *run.market_minute)
    run.minute_turn_seen = std::chrono::floor<std::chrono::minutes>(now + kMinuteTurnAhead);
  run.market_minute = read;
  run.market_minute_read_at = steady;
}

namespace {

// How long a cycle with every candidate streamed waits for its prices
// request before it takes the streamed trades' prices: several times the
// answer's usual time, far below the request's time-out.
constexpr std::chrono::milliseconds kStreamedPricesWait{800};

// What one candidate's evaluation needs besides the prices: in key order.
enum Need : std::size_t { kCandles, kOrderbook, kTrades, kWarnings, kNeeds };

// One candidate's answers as they come, and what they gave.
struct CandidateWork {
  enum class State { Waiting, Warnings, Done, Failed };
  State state = State::Waiting;
  std::array<std::optional<market::ApiResult>, kNeeds> answers;
  std::string failure;
  bool own_failure = false;  // one of its own requests failed (not the shared prices request)
  double price = 0;
  base::Json bars;
  engine::CandidateScore score;
  engine::EntrySignal entry;
  std::optional<ChartSeries> chart;
  bool has_row = false;
};

// How long a cycle waits for its candidates' answers: the time the busiest
// group's budget needs for what is planned, with a tenth and a quarter second
// to spare, never below kMinCycleDeadline.
std::chrono::milliseconds cycle_deadline(
    const std::array<std::size_t, market::detail::kRateGroupCount>& planned) {
  const double window = std::chrono::duration<double>(market::detail::RateLimiter::kWindow).count();
  double longest = 0;
  for (std::size_t g = 0; g < planned.size(); ++g) {
    if (planned[g] == 0) continue;
    const int limit = market::detail::pacing_limit(static_cast<market::detail::RateGroup>(g));
    longest = std::max(longest, double(planned[g]) / std::max(limit, 1) * window);
  }
  const auto planned_ms =
      std::chrono::milliseconds(static_cast<long long>((longest * 1.1 + 0.25) * 1000));
  return std::max(kMinCycleDeadline, planned_ms);
}

}  // namespace

std::vector<SignalRow> Monitor::_evaluate_candidates(const base::StopEvent& stop_event,
                                                     const risk::RiskGate& gate, RunState& run) {
  using market::detail::RateGroup;
  const std::vector<universe::Candidate> candidates = _universe;
  const std::size_t n = candidates.size();
  std::vector<CandidateWork> work(n);
  const auto batch = RequestBatch::create(*run.lanes);
  struct Closer {
    RequestBatch& batch;
    ~Closer() { batch.close(); }
  } closer{*batch};

  // One prices request for every candidate (at most kMaxPriceCodes codes each),
  // then each candidate's candles, order book and trades, all at once.
  const base::Instant asked_at = _now();
  if (active_recorder()) {
    base::Json members = base::Json::object();
    members["universe"] = base::Json::array();
    for (const auto& candidate : candidates) members["universe"].push_back(candidate.to_json());
    members["gate"] = base::Json(gate);
    // The server's minute this cycle judges the candles by (a replay cannot
    // tell a read of it from the last one standing).
    if (run.stream)
      members["minute"] =
          run.market_minute ? base::Json(frame_time(*run.market_minute)) : base::Json();
    record_frame("ask", asked_at, std::move(members));
  }
  std::array<std::size_t, market::detail::kRateGroupCount> planned{};
  const std::size_t chunks =
      (n + market::detail::kMaxPriceCodes - 1) / market::detail::kMaxPriceCodes;
  std::vector<std::optional<market::ApiResult>> prices(chunks);
  const auto chunk_of = [](std::size_t i) { return i / market::detail::kMaxPriceCodes; };
  const auto chunk_size = [&](std::size_t c) {
    return std::min(n, (c + 1) * market::detail::kMaxPriceCodes) -
           c * market::detail::kMaxPriceCodes;
  };
  for (std::size_t c = 0; c < chunks; ++c) {
    std::vector<std::string> codes;
    for (std::size_t i = c * market::detail::kMaxPriceCodes; i < n && chunk_of(i) == c; ++i)
      codes.push_back(candidates[i].code);
    batch->add(RateGroup::MARKET_DATA, n * kNeeds + c,
               [codes = std::move(codes)] { return market::fetch_prices(codes); });
    ++planned[static_cast<std::size_t>(RateGroup::MARKET_DATA)];
  }
  // A candidate whose trades and order book are streamed reads them from the
  // stream's store, and its candles too while no minute has closed since
  // they were fetched (the forming minute then takes the streamed trades).
  StreamFeed* feed = run.stream.get();
  std::vector<StoreRead> reads(n);
  if (feed) {
    std::vector<std::string> codes;
    for (const auto& candidate : candidates) codes.push_back(candidate.code);
    reads = feed->read_candidates(codes, std::chrono::steady_clock::now());
  }
  // Candles: a streamed candidate's are due again once the server's minute
  // has moved on from its last fetch. At a minute close that is every one of
  // them at once, more than the chart group allows in a second: the cycle
  // asks as many as the group's budget leaves, those fetched longest ago
  // first, and the rest wait for the next cycles with their kept bars and the
  // streamed minute on top.
  std::vector<std::optional<base::Json>> bars(n);
  std::vector<std::size_t> fetch, due;
  for (std::size_t i = 0; i < n; ++i) {
    const StoreRead& read = reads[i];
    const auto kept = run.kept_candles.find(candidates[i].code);
    const bool has_kept = kept != run.kept_candles.end();
    const auto fetched = run.candles_minute.find(candidates[i].code);
    bars[i] = streamed_candles(
        read, has_kept ? &kept->second : nullptr,
        fetched != run.candles_minute.end() ? std::optional(fetched->second) : std::nullopt,
        run.market_minute, kCandleCount);
    if (bars[i]) continue;
    (read.streamed && has_kept ? due : fetch).push_back(i);
  }
  const auto fetched_minute = [&](std::size_t i) {
    const auto it = run.candles_minute.find(candidates[i].code);
    return it == run.candles_minute.end() ? base::Instant::min() : it->second;
  };
  std::stable_sort(due.begin(), due.end(), [&](std::size_t a, std::size_t b) {
    return fetched_minute(a) < fetched_minute(b);
  });
  const std::size_t chart_budget = static_cast<std::size_t>(
      std::max(1, market::detail::pacing_limit(RateGroup::MARKET_DATA_CHART)));
  const std::size_t room =
      std::max<std::size_t>(1, chart_budget - std::min(chart_budget, fetch.size()));
  base::Json held_back = base::Json::array();
  for (std::size_t k = 0; k < due.size(); ++k) {
    const std::size_t i = due[k];
    if (k < room) {
      fetch.push_back(i);
      continue;
    }
    const base::Json& kept = run.kept_candles.at(candidates[i].code);
    bars[i] =
        reads[i].forming ? with_next_streamed_minute(kept, *reads[i].forming, kCandleCount) : kept;
    held_back.push_back(candidates[i].code);
  }
  if (!held_back.empty()) record_frame("candles_held", asked_at, {{"codes", held_back}});
  for (std::size_t i : fetch) {
    const std::string& code = candidates[i].code;
    std::optional<base::Json> kept_bars;
    if (const auto kept = run.kept_candles.find(code); kept != run.kept_candles.end())
      kept_bars = kept->second;
    batch->add(RateGroup::MARKET_DATA_CHART, i * kNeeds + kCandles,
               [code, kept_bars = std::move(kept_bars), asked_at] {
                 return fetch_candles_since(code, kept_bars ? &*kept_bars : nullptr, asked_at,
                                            kCandleCount);
               });
    planned[static_cast<std::size_t>(RateGroup::MARKET_DATA_CHART)] += 1;
  }
  const bool all_streamed = feed && n > 0 &&
                            std::all_of(reads.begin(), reads.end(),
                                        [](const StoreRead& r) { return r.trades.has_value(); });
  for (std::size_t i = 0; i < n; ++i) {
    const std::string code = candidates[i].code;
    StoreRead& read = reads[i];
    if (bars[i])
      work[i].answers[kCandles] = market::ApiResult::success({{"candles", std::move(*bars[i])}});
    if (read.book) {
      work[i].answers[kOrderbook] = market::ApiResult::success(*read.book);
    } else {
      batch->add(RateGroup::MARKET_DATA, i * kNeeds + kOrderbook,
                 [code] { return market::fetch_orderbook(code); });
      planned[static_cast<std::size_t>(RateGroup::MARKET_DATA)] += 1;
    }
    if (read.trades) {
      work[i].answers[kTrades] =
          market::ApiResult::success({{"items", market::trade_items(*read.trades)}});
    } else {
      batch->add(RateGroup::MARKET_DATA, i * kNeeds + kTrades,
                 [code] { return market::fetch_recent_trades(code, kTradeCount); });
      planned[static_cast<std::size_t>(RateGroup::MARKET_DATA)] += 1;
    }
  }

  // A candidate is evaluated as soon as its answers are in. Its warnings are
  // asked only when the rest of the entry rule holds: they can turn a signal
  // off and never on, so elsewhere they change neither the row nor an alert,
  // and where they count they are as fresh as the signal itself.
  const auto failed = [](CandidateWork& w, const market::ApiResult& result, bool own) {
    w.state = CandidateWork::State::Failed;
    w.failure = result.error.empty() ? std::string(base::kUnknownFailure) : result.error;
    // Refused keys are nobody's own failure: every request meets them.
    w.own_failure = (w.own_failure || own) && result.failure != market::ApiFailure::auth_refused;
  };
  const auto progress = [&](std::size_t i) {
    CandidateWork& w = work[i];
    const std::string& code = candidates[i].code;
    if (w.state == CandidateWork::State::Warnings) {
      if (!w.answers[kWarnings]) return;
      const auto& warnings = *w.answers[kWarnings];
      if (!warnings.ok) return failed(w, warnings, true);
      w.entry =
          engine::check_entry_signal(w.price, w.bars, w.score, required_member(warnings, "items"));
      w.state = CandidateWork::State::Done;
      return;
    }
    if (w.state != CandidateWork::State::Waiting) return;
    const auto& price_answer = prices[chunk_of(i)];
    if (!price_answer || !w.answers[kCandles] || !w.answers[kOrderbook] || !w.answers[kTrades])
      return;
    for (Need need : {kCandles, kOrderbook, kTrades})
      if (!w.answers[need]->ok) w.own_failure = true;
    if (!price_answer->ok) return failed(w, *price_answer, false);
    for (Need need : {kCandles, kOrderbook, kTrades})
      if (!w.answers[need]->ok) return failed(w, *w.answers[need], true);
    const base::Json* price_item = price_item_of(*price_answer, code, chunk_size(chunk_of(i)));
    if (!price_item) {  // no price: left out, but nothing failed
      w.state = CandidateWork::State::Done;
      return;
    }
    w.price = base::number_member(*price_item, "lastPrice");
    w.bars = required_member(*w.answers[kCandles], "candles");
    const auto tagged =
        engine::classify_trades_tick_rule(required_member(*w.answers[kTrades], "items"));
    const auto cached = run.index_candles.find(candidates[i].market);
    const std::optional<base::Json> index =
        cached == run.index_candles.end() ? std::nullopt : cached->second;
    const base::Instant scored_at = _now();
    record_frame("scored", scored_at, {{"code", code}});
    w.score = engine::score_candidate(w.price, w.bars, w.answers[kOrderbook]->data, tagged, index,
                                      scored_at);
    w.entry = engine::check_entry_signal(w.price, w.bars, w.score, base::Json::array());
    w.chart = build_chart_series(code, candidates[i].name, w.bars, w.price);
    w.has_row = true;
    if (!w.entry.signal) {
      w.state = CandidateWork::State::Done;
      return;
    }
    w.state = CandidateWork::State::Warnings;
    batch->add(RateGroup::STOCK, i * kNeeds + kWarnings,
               [code] { return market::fetch_warnings(code); });
  };

  const auto deadline = RequestBatch::Clock::now() + cycle_deadline(planned);
  // With every candidate's trades streamed, the prices request is all the
  // cycle waits on the server for, and one that hangs would hold the cycle
  // until its time-out. So it is given kStreamedPricesWait; past that, each
  // code of an unanswered request takes the price of its newest streamed
  // trade (the trades the engine reads this cycle), and the late answer is
  // dropped.
  std::optional<RequestBatch::Clock::time_point> prices_by;
  if (all_streamed) prices_by = RequestBatch::Clock::now() + kStreamedPricesWait;
  const auto chunk_codes = [&](std::size_t c) {
    return std::pair(c * market::detail::kMaxPriceCodes,
                     c * market::detail::kMaxPriceCodes + chunk_size(c));
  };
  while (true) {
    const bool prices_waited =
        prices_by && std::any_of(prices.begin(), prices.end(), [](const auto& p) { return !p; });
    auto answer =
        batch->next(prices_waited ? std::min(deadline, *prices_by) : deadline, stop_event);
    if (!answer) {
      const auto at = RequestBatch::Clock::now();
      if (!prices_waited || stop_event.is_set() || at < *prices_by || at >= deadline) break;
      base::Json late = base::Json::array();
      for (std::size_t c = 0; c < chunks; ++c) {
        if (prices[c]) continue;
        const auto [from, to] = chunk_codes(c);
        std::vector<std::pair<std::string, const base::Json*>> newest;
        for (std::size_t i = from; i < to; ++i) {
          const base::Json& items = work[i].answers[kTrades]->data.at("items");
          newest.emplace_back(candidates[i].code,
                              items.is_array() && !items.empty() ? &items.front() : nullptr);
        }
        prices[c] = prices_from_trades(newest);
        late.push_back(c);
        for (std::size_t i = from; i < to; ++i) progress(i);
      }
      record_frame("prices_streamed", _now(), {{"chunks", std::move(late)}});
      prices_by.reset();
      continue;
    }
    if (answer->key >= n * kNeeds && answer->result.failure != market::ApiFailure::auth_refused) {
      const std::size_t c = answer->key - n * kNeeds;
      if (prices[c]) continue;  // answered from the stream already
      prices[c] = std::move(answer->result);
      for (std::size_t i = c * market::detail::kMaxPriceCodes; i < n && chunk_of(i) == c; ++i)
        progress(i);
      continue;
    }
    if (answer->result.failure == market::ApiFailure::auth_refused) {
      // Keys refused: every further request would be refused too.
      run.auth_refused = true;
      break;
    }
    const std::size_t i = answer->key / kNeeds;
    const auto need = static_cast<Need>(answer->key % kNeeds);
    const std::string& code = candidates[i].code;
    if (need == kCandles && answer->result.ok && answer->result["candles"].is_array()) {
      run.kept_candles.insert_or_assign(code, answer->result["candles"]);
      // The server's minute read before the asking: a minute that closed
      // while the request was under way has the next cycle fetch again.
      if (run.market_minute)
        run.candles_minute.insert_or_assign(code, *run.market_minute);
      else
        run.candles_minute.erase(code);
      // Trades after the answer are the stream's to add; one between the
      // asking and the answer may be missed, never counted twice.
      if (feed) feed->count_trades_after(code, _now());
    }
    if (feed && answer->result.ok) {
      if (need == kTrades) feed->seed_trades(code, answer->result["items"]);
      if (need == kOrderbook) feed->seed_book(code, answer->result.data);
    }
    work[i].answers[need] = std::move(answer->result);
    progress(i);
  }
  batch->close();
  const bool stopped = stop_event.is_set();

  std::vector<SignalRow> rows;
  const base::Instant now = _now();
  record_frame("evaluated", now);
  std::size_t stale = 0;
  std::chrono::seconds oldest{0};
  for (std::size_t i = 0; i < n; ++i) {
    const universe::Candidate& candidate = candidates[i];
    CandidateWork& w = work[i];
    HeldRow& held = held_rows_[candidate.code];
    if (w.state == CandidateWork::State::Done) {
      held.failed_cycles = 0;
      if (!w.has_row) continue;
      if (w.entry.signal && gate.allow_entry) {
        // Suppression is judged at the evaluation's time, the one the day's record keeps.
        const auto last = _alerted_recently.find(candidate.code);
        if (last == _alerted_recently.end() || now - last->second > kEntryAlertSuppression) {
          _alerted_recently[candidate.code] = now;
          _fire_entry_alert(candidate.name, candidate.code, w.price, w.entry, w.score);
        }
      }
      SignalRow row =
          signal_row(candidate.name, candidate.code, candidate.market, w.price, w.score, w.entry);
      if (w.chart) run.charts->insert_or_assign(candidate.code, *w.chart);
      held.row = row;
      held.chart = w.chart;
      held.at = now;
      rows.push_back(std::move(row));
      continue;
    }
    // A request that a stop cut short says nothing about the server.
    if (stopped) continue;
    if (run.failed_candidates++ == 0)
      run.first_candidate_failure =
          w.state == CandidateWork::State::Failed ? w.failure : std::string(kCycleDeadlineText);
    if (w.own_failure && ++held.failed_cycles >= kDropAfterFailedCycles) {
      std::erase_if(_universe,
                    [&](const universe::Candidate& c) { return c.code == candidate.code; });
      held_rows_.erase(candidate.code);
      events_.warning(
          candidate_dropped_text(candidate.name, candidate.code, kDropAfterFailedCycles));
      continue;
    }
    if (!held.row) continue;
    const auto age = std::chrono::floor<std::chrono::seconds>(now - held.at);
    SignalRow row = *held.row;
    row.reason = stale_reason_text(age, held.row->reason);
    row.stale_for = age;
    if (held.chart) run.charts->insert_or_assign(candidate.code, *held.chart);
    rows.push_back(std::move(row));
    ++stale;
    oldest = std::max(oldest, age);
  }
  run.stale_rows = stale;
  if (stale > 0) run.stale_line = stale_rows_text(stale, oldest);
  return rows;
}

void Monitor::_fire_entry_alert(std::string_view name, std::string_view code, double price,
                                const engine::EntrySignal& entry,
                                const engine::CandidateScore& score) {
  std::string text = entry_alert_text(name, code, price, entry, score);
  const base::Instant now = _now();
  if (active_recorder())
    record_frame("alert", now,
                 alert_frame(AlertEvent{AlertKind::entry,
                                        std::string(code),
                                        std::string(name),
                                        {},
                                        std::nullopt,
                                        price,
                                        now,
                                        text}));
  events_.entry_alert(std::string(code), std::string(name), price, now, text);
  const std::lock_guard lock(kakao_mutex_);
  kakao_copies_.send_entry(text, now);
}

void Monitor::_run_watch(base::StopEvent& stop_event, base::StopEvent& first_pass,
                         const std::shared_ptr<StreamFeed>& stream) {
  using SteadyClock = std::chrono::steady_clock;
  const base::StopScope stop_scope(stop_event);
  const RecordContextScope record_context("watch");
  market::PriorityScope priority;  // the watch's requests go first
  const market::RequestTimeoutScope timeout(kWatchRequestTimeout);
  WatchLedger ledger;
  StreamedWatch streamed;
  while (!stop_event.is_set()) {
    const auto started = SteadyClock::now();
    const auto next_pass = started + watch_period(settings_);
    try {
      _watch_pass(ledger, priority, next_pass, stream.get(), streamed);
    } catch (...) {
      // Reached only by a failure outside any one position (the store's own
      // lock or file): told once until a pass gets through again.
      if (!stop_event.is_set()) {
        const std::string error = failure_text(std::current_exception());
        if (ledger.check_failed("", error)) events_.warning(cycle_error_text(error));
      }
    }
    priority.next_request_at(next_pass, ledger.places_wanted());
    first_pass.set();
    if (stop_event.is_set()) break;
    _post_kakao_lines();
    if (!stream) {
      stop_event.wait_for(next_pass - SteadyClock::now());
      continue;
    }
    // Until the next pass, each streamed trade of a held code is checked as it comes.
    while (!stop_event.is_set() && SteadyClock::now() < next_pass) {
      const auto moves = stream->wait_held_trades(next_pass, stop_event);
      // Moves taken are checked even when the stop came meanwhile: the day's
      // record holds them as taken, and its replay checks them.
      if (moves.moves.empty()) continue;
      try {
        _check_streamed_trades(ledger, streamed, moves);
      } catch (...) {
        if (stop_event.is_set()) break;
      }
      _post_kakao_lines();
    }
  }
  first_pass.set();
  // The watch's connection is not kept open past its run.
  base::HttpClient::close_thread_connection();
}

namespace {

constexpr std::string_view kPriceNotInAnswer = "시세 응답에 이 종목의 현재가가 없습니다";

}  // namespace

void Monitor::_watch_pass(WatchLedger& ledger, market::PriorityScope& priority,
                          std::chrono::steady_clock::time_point deadline, StreamFeed* stream,
                          StreamedWatch& streamed) {
  streamed.held.clear();
  auto scan = positions::scan_open_positions();
  std::set<std::string> keys{""};
  for (const auto& record : scan.unreadable) {
    keys.insert(record.label);
    if (ledger.check_failed(record.label, record.error))
      events_.warning(position_skipped_text(record.label, record.error));
  }
  ledger.check_passed("");
  for (const auto& position : scan.open) keys.insert(position.id);
  ledger.keep_only(keys);
  std::erase_if(streamed.peaks, [&](const auto& peak) { return !keys.contains(peak.first); });
  std::vector<std::string> held_codes;
  for (const auto& position : scan.open)
    if (std::find(held_codes.begin(), held_codes.end(), position.code) == held_codes.end())
      held_codes.push_back(position.code);
  if (stream) stream->set_held(held_codes);
  if (scan.open.empty()) {
    priority.drop_reserves();  // the scan may have the whole budget back
    return;
  }
  if (active_recorder()) record_frame("pass", _now(), {{"open", base::Json(scan.open)}});

  // One request for every held code the stream does not vouch for (more past
  // the API's 200 symbols), asked again within the pass while it fails.
  std::map<std::string, double, std::less<>> prices;
  std::vector<std::string> codes;
  const auto asked_at = std::chrono::steady_clock::now();
  if (stream)
    for (const auto& [code, price] : stream->held_prices(held_codes, asked_at))
      prices.emplace(code, price);
  for (const auto& code : held_codes)
    if (!prices.contains(code)) codes.push_back(code);
  std::map<std::string, std::string, std::less<>> unread_why;
  int tries = 0;  // the most any set of codes took
  for (std::size_t first = 0; first < codes.size(); first += kMaxPriceSymbols) {
    const auto begin = codes.begin() + static_cast<std::ptrdiff_t>(first);
    const std::vector<std::string> chunk(
        begin,
        begin + static_cast<std::ptrdiff_t>(std::min(kMaxPriceSymbols, codes.size() - first)));
    std::string error;
    for (int attempt = 0; attempt < kWatchAttempts; ++attempt) {
      if (attempt > 0 && std::chrono::steady_clock::now() >= deadline) break;
      tries = std::max(tries, attempt + 1);
      const auto result = market::fetch_prices(chunk);
      base::throw_if_stop_requested();  // a request cut by a stop says nothing
      if (result.ok) {
        read_price_items(chunk, result, prices);
        error = std::string(kPriceNotInAnswer);
        break;
      }
      error = result.error.empty() ? std::string(base::kUnknownFailure) : result.error;
    }
    for (const auto& code : chunk) {
      const auto price = prices.find(code);
      if (price == prices.end())
        unread_why[code] = error;
      else if (stream)
        stream->note_held_price(code, price->second, asked_at);
    }
  }
  // The places kept for the watch serve the scan until shortly before the next pass.
  priority.next_request_at(deadline, ledger.places_after_pass(tries));

  const auto repeat = exit_repeat_interval(settings_);
  for (auto& position : scan.open) {
    const std::string label = positions::record_label(base::Json(position));
    const auto price = prices.find(position.code);
    if (price == prices.end()) {
      if (ledger.price_unread(position.id))
        events_.warning(
            position_unwatched_text(label, kUnreadPassesBeforeWarning, unread_why[position.code]));
      continue;
    }
    if (ledger.price_read(position.id)) events_.status(position_watched_again_text(label));
    try {
      const base::Json last_price(price->second);
      // The highest streamed since the last pass, written once here.
      if (const auto peak = streamed.peaks.find(position.id);
          peak != streamed.peaks.end() && peak->second > price->second)
        positions::update_peak_price(position, base::Json(peak->second));
      streamed.peaks.erase(position.id);
      positions::update_peak_price(position, last_price);
      const base::Instant checked_at = _now();
      record_frame("checked", checked_at, {{"id", position.id}});
      const auto action =
          positions::check_exit(position, last_price, settings_.snapshot(), checked_at);
      ledger.check_passed(position.id);
      if (action && ledger.exit_alert_due(position.id, action->reason, checked_at, repeat))
        _fire_exit_alert(position, *action, price->second);
      streamed.held.push_back(position);
    } catch (...) {
      base::throw_if_stop_requested();
      const std::string error = failure_text(std::current_exception());
      if (ledger.check_failed(position.id, error))
        events_.warning(position_skipped_text(label, error));
    }
  }
}

void Monitor::_check_streamed_trades(WatchLedger& ledger, StreamedWatch& streamed,
                                     const HeldMoves& moves) {
  const auto repeat = streamed_exit_repeat_interval(settings_);
  const base::Json settings = settings_.snapshot();
  for (auto& position : streamed.held) {
    const auto move = moves.moves.find(position.code);
    if (move == moves.moves.end()) continue;
    try {
      const auto held = check_streamed_prices(position, streamed.peaks[position.id],
                                              move->second.prices, settings, moves.at);
      if (held && ledger.exit_alert_due(position.id, held->first.reason, moves.at, repeat))
        _fire_exit_alert(position, held->first, held->second);
    } catch (...) {
      base::throw_if_stop_requested();
      const std::string error = failure_text(std::current_exception());
      if (ledger.check_failed(position.id, error))
        events_.warning(
            position_skipped_text(positions::record_label(base::Json(position)), error));
    }
  }
}

void Monitor::_fire_exit_alert(const positions::Position& position,
                               const positions::ExitAction& action, double price) {
  std::string text =
      exit_alert_text(position.name, position.code, action.reason, price, action.qty_pct);
  const base::Instant now = _now();
  if (active_recorder())
    record_frame("alert", now,
                 alert_frame(AlertEvent{AlertKind::exit, position.code, position.name, position.id,
                                        action, price, now, text}));
  events_.exit_alert(position.id, position.code, position.name, action, price, now, text);
  {
    const std::lock_guard lock(kakao_mutex_);
    kakao_copies_.send_exit(position.id, action.reason, action.qty_pct, text, now,
                            kakao_resend_interval(settings_));
  }
  events_.exit_signal(position.id, action);
}

void Monitor::_post_kakao_lines() {
  std::vector<std::string> lines;
  {
    const std::lock_guard lock(kakao_mutex_);
    lines = kakao_copies_.take_cycle_lines();
  }
  for (auto& line : lines) events_.warning(std::move(line));
}

}  // namespace app
