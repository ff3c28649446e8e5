#pragma once
// The monitoring cycle without a window. Two background threads share one
// market-data client, token and rate limiter:
// - the candidate scan repeats the cycle: refresh the candidate universe and
//   the index candles when due, compute the risk gate, evaluate every
//   candidate (entry alerts), post the table rows and a status line, and wait
//   poll_seconds;
// - the position watch checks the open positions on its own short period
//   (position_watch_seconds): one prices request for every held code, then
//   peak, exit rules and exit alerts. Its requests go before the scan's, and
//   its first pass ends before the scan's first request, so a held position
//   is alerted within a watch period whatever the scan is doing.
// With the live stream on (the stream_enabled setting), a third thread
// streams the candidates' trades and order books and the held codes' trades:
// the scan reads them from the stream's store instead of asking for them, and
// asks for a candidate's candles only when a minute has closed since its last
// fetch; a trade of a held code has the watch check its exit rules at once.
// Wherever the stream cannot vouch for a code, the requests are made as before.
// Everything they have to say goes out as typed events through the sink the
// monitor was given (monitor_events.hpp); the window hands them to its
// thread, the console program to a queue it waits on.
#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "app/day_record.hpp"
#include "app/kakao_copies.hpp"
#include "app/monitor_events.hpp"
#include "app/position_watch.hpp"
#include "app/request_lanes.hpp"
#include "app/stream_feed.hpp"
#include "base/json.hpp"
#include "base/platform.hpp"
#include "base/settings.hpp"
#include "base/stop_event.hpp"
#include "base/time.hpp"
#include "engine/entry_signal.hpp"
#include "engine/scoring.hpp"
#include "market/api_result.hpp"
#include "market/pacing.hpp"
#include "positions/exit_action.hpp"
#include "positions/position.hpp"
#include "risk/risk_gate.hpp"
#include "universe/candidate.hpp"

namespace app {

// Entry alerts for one code are at least this far apart (strictly more than it).
inline constexpr std::chrono::seconds kEntryAlertSuppression{300};
// Index candles are fetched again once they are this old.
inline constexpr std::chrono::seconds kIndexRefresh{60};
// While streaming, the server's minute (its index's newest bar) is read
// again at least this often, and every cycle from kMinuteTurnAhead before
// this computer's minute turns until the read has moved, or until
// kMinuteTurnAfter past the turn (a clock further off is caught by the
// reread). A cycle takes it from the index candles when it fetched them.
inline constexpr std::chrono::seconds kMarketMinuteReread{1};
inline constexpr std::chrono::seconds kMinuteTurnAhead{3};
inline constexpr std::chrono::seconds kMinuteTurnAfter{10};
inline constexpr std::chrono::milliseconds kMarketMinuteWait{700};
// Longest wait between cycles while the server refuses the keys.
inline constexpr std::chrono::seconds kLongestRefusedWait{300};
// A candidate whose own requests failed in this many cycles in a row leaves
// the universe until its next build; until then it keeps its last good row.
inline constexpr int kDropAfterFailedCycles = 10;
// A request of the universe build's checks that has not been answered this
// long counts as unanswered (its member stays, a new stock is asked again),
// so that a hanging one holds the build up for this long, not the server's
// time-out.
inline constexpr std::chrono::milliseconds kUniverseCheckTimeout{2'000};
// The shortest time a cycle gives its candidates' answers, whatever the plan.
inline constexpr std::chrono::milliseconds kMinCycleDeadline{3'000};

// The index candles fetched, in order, and what each cycle asks of the server.
inline constexpr std::array<std::string_view, 2> kIndexes{"KOSPI", "KOSDAQ"};
inline constexpr int kIndexCandleCount = 30;
inline constexpr int kCandleCount = 200;
inline constexpr int kTradeCount = 50;

// What a start asks the window to show instead of starting.
struct StartWarning {
  std::string title;
  std::string text;
};

// The risk gate now, from every stored position and the live settings: the
// one computation behind each cycle's gate and the position tab's line.
// Throws what the store and the settings throw.
risk::RiskGate risk_gate_now(const base::AppSettings& settings, base::Instant now);

struct StartResult {
  bool started = false;                 // a new worker runs
  std::optional<StartWarning> warning;  // set when the start was refused
};

class Monitor {
 public:
  // `settings` is the live record, read afresh at each use; it must outlive
  // the monitor. `clock` gives now for the cycle, the suppression and the
  // rules (default: the system clock); `send` defaults to notify::send_message.
  // `sink` receives every event, on the scan's or the watch's thread; without
  // one they go to queue(), for window-free use.
  explicit Monitor(base::AppSettings& settings, base::Clock clock = {}, KakaoSender send = {},
                   EventSink sink = {});
  // Stops and waits for the worker (its cycle ends at the next stop test).
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // Window thread. Nothing while running; the warning without market-data
  // credentials, or while another program (or monitor) monitors with the same
  // keys; otherwise a new worker. A worker still finishing its cycle
  // after a stop ends first: the new one waits for it before its first cycle.
  StartResult start();
  // Window thread. Safe when not running.
  void stop();
  bool is_running() const { return _running; }

  // Window thread: waits until the last scan and watch started have ended.
  void wait();

  // The events, when the monitor was built without a sink.
  EventQueue& queue() { return _queue; }

  // Window thread, before start(): the stream's options for the runs to come
  // (tests shorten its limits).
  void set_stream_options(StreamFeedOptions options) { stream_options_ = std::move(options); }
  // The stream of the current run, when it streams (for tests and benches).
  std::shared_ptr<StreamFeed> stream() const { return stream_; }

 private:
  // State of one run of the worker, created afresh at every start.
  struct RunState {
    std::unique_ptr<RequestLanes> lanes = std::make_unique<RequestLanes>();
    // The candles of each candidate as last fetched, brought up to date by
    // each cycle with the minutes since.
    std::map<std::string, base::Json, std::less<>> kept_candles;
    std::shared_ptr<ChartSnapshot> charts;  // the cycle's candles, handed on with its rows
    std::map<std::string, std::optional<base::Json>, std::less<>> index_candles;
    std::optional<base::Instant> last_index_fetch;
    std::size_t failed_candidates = 0;  // left out of the cycle's table by a failed request
    std::string first_candidate_failure;
    std::size_t stale_rows = 0;  // rows of the cycle kept from earlier cycles
    std::string stale_line;      // the line that tells of them, when there are any
    bool auth_refused = false;   // the server refused the keys in this cycle
    FeedState feed = FeedState::reading;
    int refused_cycles = 0;              // cycles in a row with the keys refused: the backoff
    std::shared_ptr<StreamFeed> stream;  // absent: every read is a request
    // While streaming: the newest one-minute bar of the server's index
    // candles, read at the start of each cycle (absent when that read
    // failed). It moves exactly when a minute closes on the clock the
    // server's candles keep, whatever this computer's clock or the trades'
    // stamps say.
    std::optional<base::Instant> market_minute;
    // When it was last read (real time), and the minute of this computer's
    // clock whose turn that read last saw (the minute it moved at).
    std::optional<std::chrono::steady_clock::time_point> market_minute_read_at;
    std::optional<base::Instant> minute_turn_seen;
    // That minute as it was when each candidate's candles were last fetched:
    // a streamed candidate's candles are due again once it has moved.
    std::map<std::string, base::Instant, std::less<>> candles_minute;
  };

  void _run_loop(base::StopEvent& stop_event, std::shared_ptr<StreamFeed> stream);
  void _run_cycle(base::StopEvent& stop_event, RunState& run);
  // Universe, index candles, risk gate, candidates, rows and the status line.
  // A gate that cannot be computed holds entry alerts back and is told in
  // `gate_failure`.
  void _watch_entries(base::StopEvent& stop_event, RunState& run,
                      std::optional<std::string>& gate_failure);
  // The universe's live checks run in flight on the run's lanes; a build cut
  // by a stop is not kept.
  void _refresh_universe(base::Instant now, const base::StopEvent& stop_event, RunState& run);
  // True when the index candles were fetched in this call.
  bool _refresh_index_candles(base::Instant now, RunState& run);
  // The run's market_minute for this cycle: from the index candles when
  // they were fetched just now, else from one short index candle request
  // when a minute may have closed (near the turn of this computer's minute,
  // until the read has seen it move) and otherwise at most once a
  // kMarketMinuteReread; in between, the last read stands. A read not
  // answered within kMarketMinuteWait leaves the last one standing and is
  // asked again by the next cycle.
  void _read_market_minute(bool index_fetched, base::Instant now, const base::StopEvent& stop_event,
                           RunState& run);
  // Every candidate's requests in flight at once, within each group's budget
  // and the cycle's deadline; gives the rows in universe order and raises the
  // entry alerts in that order.
  std::vector<SignalRow> _evaluate_candidates(const base::StopEvent& stop_event,
                                              const risk::RiskGate& gate, RunState& run);
  void _fire_entry_alert(std::string_view name, std::string_view code, double price,
                         const engine::EntrySignal& entry, const engine::CandidateScore& score);

  // The position watch: passes every watch period until the stop; `first_pass`
  // is set once the first pass has ended (or the watch ends).
  void _run_watch(base::StopEvent& stop_event, base::StopEvent& first_pass,
                  const std::shared_ptr<StreamFeed>& stream);
  // One pass. Each open position on its own: one that cannot be read or
  // checked is told once and retried on the next pass, and the others are
  // still watched. `deadline` is when the next pass is due.
  // What the watch keeps between a pass and the streamed trades after it:
  // the positions the pass checked, and the highest price streamed for each
  // since (written to the store once a pass, not once a trade).
  struct StreamedWatch {
    std::vector<positions::Position> held;
    std::map<std::string, double> peaks;
  };
  // Held codes the stream vouches for take its price and cost no request.
  void _watch_pass(WatchLedger& ledger, market::PriorityScope& priority,
                   std::chrono::steady_clock::time_point deadline, StreamFeed* stream,
                   StreamedWatch& streamed);
  // The exit rules of the held positions on each trade streamed since the
  // last look, in order, with the peak carried along.
  void _check_streamed_trades(WatchLedger& ledger, StreamedWatch& streamed, const HeldMoves& moves);
  void _fire_exit_alert(const positions::Position& position, const positions::ExitAction& action,
                        double price);
  // The KakaoTalk copies' lines gathered so far, as warnings.
  void _post_kakao_lines();
  // Whether the cycle read anything, told as a feed event; counts the backoff.
  void _report_feed(const market::FeedRecord& before, RunState& run);
  // poll_seconds as a wait; a value that is not a number is reported and the
  // default used, so the worker never ends while the state says running.
  // While the keys are refused it doubles with each such cycle, up to
  // kLongestRefusedWait, so that a wrong key does not hammer the server.
  std::chrono::duration<double> _poll_wait(const RunState& run);

  base::Instant _now() const;
  // Old day records removed, the recorder installed and the run's first frame
  // written, when recording is on; the recorder taken away when it is off.
  void _start_recording();

  base::AppSettings& settings_;
  base::Clock clock_;

  // Window thread.
  bool _running = false;
  // Held from a start to the next stop: one program monitors per set of keys.
  std::unique_ptr<base::platform::FileLock> keys_lock_;
  std::shared_ptr<base::StopEvent> _stop_event;  // one per run, so a finishing worker keeps its own
  std::thread _worker_thread;
  std::thread watch_thread_;
  StreamFeedOptions stream_options_;
  std::shared_ptr<StreamFeed> stream_;  // the current run's, while it streams

  // Worker; successive workers hand them on through the join at start.
  std::vector<universe::Candidate> _universe;
  std::optional<base::Instant> _universe_fetched_at;
  // Set after a build that met a listing outage: the next build is due then.
  std::optional<base::Instant> universe_retry_at_;
  std::map<std::string, base::Instant> _alerted_recently;
  // The last good row of each candidate, shown marked while its answers fail
  // or come late, and the failed cycles in a row that led to it.
  struct HeldRow {
    std::optional<SignalRow> row;
    std::optional<ChartSeries> chart;
    base::Instant at;
    int failed_cycles = 0;
  };
  std::map<std::string, HeldRow, std::less<>> held_rows_;
  std::optional<base::Instant> last_data_at_;  // the end of the last cycle that read data
  // The alerts' KakaoTalk copies: resend times, the day's quota, the cycle's
  // lines. Both threads send; the mutex keeps one at a time.
  std::mutex kakao_mutex_;
  KakaoCopies kakao_copies_;

  // The day's record while recording is on (installed for the whole program
  // from the first start on); the number of starts, told in each run's first frame.
  std::shared_ptr<DayRecorder> recorder_;
  int runs_started_ = 0;

  EventQueue _queue;      // before events_, which may post to it
  MonitorEvents events_;  // every event leaves through here
};

}  // namespace app
