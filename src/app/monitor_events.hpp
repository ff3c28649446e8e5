#pragma once
// What the monitoring workers tell the window (or the console program): typed
// events, pushed through one sink as they happen. The window's sink hands
// each to the window thread; the console's puts them on a queue that its
// thread waits on. Every kind is posted through one function of
// MonitorEvents, so its fields are filled in one place.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/chart_series.hpp"
#include "app/signal_row.hpp"
#include "base/fifo_queue.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "positions/exit_action.hpp"
#include "risk/risk_gate.hpp"

namespace app {

// A routine line for the status line of the signal tab.
struct StatusEvent {
  std::string text;
  bool operator==(const StatusEvent&) const = default;
};

// Something wrong (a failure, a refusal, a record left out): the window keeps
// it in view past the routine lines; the console prints it as [경고].
struct WarningEvent {
  std::string text;
  bool operator==(const WarningEvent&) const = default;
};

// The table rows of one cycle, in universe order, with the candles the cycle
// fetched for the chart (read-only, shared; not part of the identity).
struct RowsEvent {
  std::vector<SignalRow> rows;
  std::shared_ptr<const ChartSnapshot> charts;
  bool operator==(const RowsEvent& other) const { return rows == other.rows; }
};

enum class AlertKind { entry, exit, other };

// One entry or exit alert: what it tells of beside the text shown and sent.
struct AlertEvent {
  AlertKind kind = AlertKind::other;
  std::string code;
  std::string name;
  std::string position_id;                      // exit alerts: the position watched
  std::optional<positions::ExitAction> action;  // exit alerts: what the rule proposes
  double price = 0;                             // the last price, won
  base::Instant time{};                         // when the worker raised it
  std::string text;                             // the four lines of the box and KakaoTalk

  // The rule that raised it: the exit reason, or empty for an entry alert.
  const std::string& rule() const;
  // Alerts with the same key tell of the same thing again (the same position
  // and rule; an entry alert of the same code).
  std::string repeat_key() const;
  bool operator==(const AlertEvent&) const = default;
};

// An exit alert was raised for a position: the window refreshes its tab.
struct ExitSignalEvent {
  std::string position_id;
  std::optional<positions::ExitAction> action;
  bool operator==(const ExitSignalEvent&) const = default;
};

// Whether market data is being read. `reading` after any answer came back;
// `auth_refused` when the server refused the keys (401/403); `unreachable`
// when no answer came at all. `last_data` is when an answer last came.
enum class FeedState { reading, auth_refused, unreachable };
struct FeedEvent {
  FeedState state = FeedState::reading;
  std::string text;  // the Korean line for a failure state; empty while reading
  std::optional<base::Instant> last_data;
  bool operator==(const FeedEvent&) const = default;
};

// The risk gate that a cycle computed (absent: it could not be computed, and
// `failure` says why).
struct GateEvent {
  std::optional<risk::RiskGate> gate;
  std::string failure;
  bool operator==(const GateEvent&) const = default;
};

// The live stream's state changed: `word` is the status word to show
// ("실시간 연결됨" or "실시간 끊김 — 조회 방식으로 감시 중"), `detail` why it is
// down when there is more to say (another program holds the connections, the
// address is blocked, ...).
struct StreamEvent {
  bool live = false;
  std::string word;
  std::string detail;
  bool operator==(const StreamEvent&) const = default;
};

using MonitorEvent = std::variant<StatusEvent, WarningEvent, RowsEvent, AlertEvent, ExitSignalEvent,
                                  FeedEvent, GateEvent, StreamEvent>;

// One lambda per alternative for std::visit: Overloaded{[](const StatusEvent&) {...}, ...}.
template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
// Spelled out: clang before 17 does not deduce an aggregate's arguments.
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Called from a worker thread; must be safe from several at once.
using EventSink = std::function<void(MonitorEvent)>;

// The text of a status, warning or alert event; empty for the others.
const std::string& event_text(const MonitorEvent& event);

// The console's JSON form: {"kind": "update" | "rows" | "alert" | "exit_signal" |
// "feed" | "gate" | "stream", "payload": ..., more members per kind}.
void to_json(base::Json& out, const MonitorEvent& event);

// A queue of events and a sink that fills it: window-free tests and the console.
class EventQueue : public base::FifoQueue<MonitorEvent> {
 public:
  // Pushes onto this queue, which must outlive the sink.
  EventSink sink();
};

// The posting side: one function per kind. Thread-safe as its sink is.
class MonitorEvents {
 public:
  explicit MonitorEvents(EventSink sink) : sink_(std::move(sink)) {}

  void status(std::string text) const;
  void warning(std::string text) const;
  void rows(std::vector<SignalRow> rows, std::shared_ptr<const ChartSnapshot> charts) const;
  void entry_alert(std::string code, std::string name, double price, base::Instant time,
                   std::string text) const;
  void exit_alert(std::string position_id, std::string code, std::string name,
                  positions::ExitAction action, double price, base::Instant time,
                  std::string text) const;
  void exit_signal(std::string position_id, std::optional<positions::ExitAction> action) const;
  void feed(FeedState state, std::string text, std::optional<base::Instant> last_data) const;
  void gate(std::optional<risk::RiskGate> gate, std::string failure) const;
  void stream(bool live, std::string word, std::string detail) const;

 private:
  void post(MonitorEvent event) const;
  EventSink sink_;
};

}  // namespace app
