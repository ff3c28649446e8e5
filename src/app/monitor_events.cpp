/*
 * Builds the monitor's typed events, hands them to a sink and turns them into text, repeat keys or
 * JSON. The MonitorEvents methods each pack their arguments into one event and pass it through
 * post(), which calls the configured sink on the caller's thread. EventQueue::sink() supplies such
 * a sink, one that pushes into the queue. The readers work on the finished event alone and keep no
 * state between calls.
 */
#include "app/monitor_events.hpp"

#include <fmt/format.h>

namespace app {
namespace {

// Both tables are indexed by the enum's integer value, so their order must match the enumerators;
// a new enumerator needs its name here too, or the lookup reads past the end.
constexpr std::string_view kAlertKindNames[] = {"entry", "exit", "other"};
constexpr std::string_view kFeedStateNames[] = {"reading", "auth_refused", "unreachable"};

}  // namespace

// The reference points into this event's action, or to a static empty string when there is none,
// so it must not outlive the event.
const std::string& AlertEvent::rule() const {
  static const std::string none;
  return action ? action->reason : none;
}

// An exit alert is keyed by position and rule: position "p1" with reason "stop" gives
// "exit:p1:stop", so another rule on that position has a different key. Other kinds use the code,
// as in "entry:005930".
std::string AlertEvent::repeat_key() const {
  if (kind == AlertKind::exit) return fmt::format("exit:{}:{}", position_id, rule());
  return fmt::format("{}:{}", kAlertKindNames[static_cast<int>(kind)], code);
}

// Rows, exit signals and gate events give the empty string, a gate's failure text included.
// Otherwise the reference is into the event itself.
const std::string& event_text(const MonitorEvent& event) {
  static const std::string none;
  if (const auto* e = std::get_if<StatusEvent>(&event)) return e->text;
  if (const auto* e = std::get_if<WarningEvent>(&event)) return e->text;
  if (const auto* e = std::get_if<AlertEvent>(&event)) return e->text;
  if (const auto* e = std::get_if<FeedEvent>(&event)) return e->text;
  if (const auto* e = std::get_if<StreamEvent>(&event)) return e->word;
  return none;
}

// Whatever `out` held is replaced. std::visit needs a handler for every alternative, so a new
// event type will not compile until it is given one.
void to_json(base::Json& out, const MonitorEvent& event) {
  out = base::Json::object();
  std::visit(Overloaded{
                 [&](const StatusEvent& e) {
                   out["kind"] = "update";
                   out["payload"] = e.text;
                 },
                 [&](const WarningEvent& e) {
                   out["kind"] = "update";
                   out["payload"] = e.text;
                   // Status lines and warnings share the kind "update"; this key alone tells them
                   // apart.
                   out["warning"] = true;
                 },
                 [&](const RowsEvent& e) {
                   out["kind"] = "rows";
                   // The charts carried with the rows are not written.
                   out["payload"] = e.rows;
                 },
                 [&](const AlertEvent& e) {
                   out["kind"] = "alert";
                   out["payload"] = e.text;
                   out["alert_kind"] = kAlertKindNames[static_cast<int>(e.kind)];
                   out["code"] = e.code;
                   out["name"] = e.name;
                   // Optional keys are omitted rather than written empty, so an entry alert has
                   // neither position_id nor exit_action.
                   if (!e.position_id.empty()) out["position_id"] = e.position_id;
                   if (e.action) out["exit_action"] = *e.action;
                   out["price"] = e.price;
                   out["time"] = base::format_kst_iso(e.time);
                 },
                 [&](const ExitSignalEvent& e) {
                   out["kind"] = "exit_signal";
                   out["payload"] = e.position_id;
                   if (e.action) out["exit_action"] = *e.action;
                 },
                 [&](const FeedEvent& e) {
                   out["kind"] = "feed";
                   out["payload"] = e.text;
                   out["state"] = kFeedStateNames[static_cast<int>(e.state)];
                   if (e.last_data) out["last_data"] = base::format_kst_iso(*e.last_data);
                 },
                 [&](const StreamEvent& e) {
                   out["kind"] = "stream";
                   out["payload"] = e.word;
                   out["live"] = e.live;
                   if (!e.detail.empty()) out["detail"] = e.detail;
                 },
                 [&](const GateEvent& e) {
                   out["kind"] = "gate";
                   // The payload is either the gate or the failure text, so a reader must check
                   // its type.
                   if (e.gate)
                     out["payload"] = *e.gate;
                   else
                     out["payload"] = e.failure;
                 },
             },
             event);
}

// The sink captures this queue's address, so the queue must outlive each copy of it.
EventSink EventQueue::sink() {
  return [this](MonitorEvent event) { push(std::move(event)); };
}

// Without a sink the event is dropped silently.
void MonitorEvents::post(MonitorEvent event) const {
  if (sink_) sink_(std::move(event));
}

void MonitorEvents::status(std::string text) const {
  post(StatusEvent{std::move(text)});
}

void MonitorEvents::warning(std::string text) const {
  post(WarningEvent{std::move(text)});
}

void MonitorEvents::rows(std::vector<SignalRow> rows,
                         std::shared_ptr<const ChartSnapshot> charts) const {
  post(RowsEvent{std::move(rows), std::move(charts)});
}

void MonitorEvents::entry_alert(std::string code, std::string name, double price,
                                base::Instant time, std::string text) const {
  post(AlertEvent{AlertKind::entry,
                  std::move(code),
                  std::move(name),
                  {},
                  std::nullopt,
                  price,
                  time,
                  std::move(text)});
}

void MonitorEvents::exit_alert(std::string position_id, std::string code, std::string name,
                               positions::ExitAction action, double price, base::Instant time,
                               std::string text) const {
  // The event's field order differs from the parameters: position_id comes first there but fourth
  // here. Swapped strings would still compile.
  post(AlertEvent{AlertKind::exit, std::move(code), std::move(name), std::move(position_id),
                  std::move(action), price, time, std::move(text)});
}

void MonitorEvents::exit_signal(std::string position_id,
                                std::optional<positions::ExitAction> action) const {
  post(ExitSignalEvent{std::move(position_id), std::move(action)});
}

void MonitorEvents::feed(FeedState state, std::string text,
                         std::optional<base::Instant> last_data) const {
  post(FeedEvent{state, std::move(text), last_data});
}

void MonitorEvents::gate(std::optional<risk::RiskGate> gate, std::string failure) const {
  post(GateEvent{std::move(gate), std::move(failure)});
}

void MonitorEvents::stream(bool live, std::string word, std::string detail) const {
  post(StreamEvent{live, std::move(word), std::move(detail)});
}

}  // namespace app
