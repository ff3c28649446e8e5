#pragma once
// What a test reads from a monitor event: its kind and its text (the position
// id of an exit signal), its rows, and the event itself. Tests compare these
// instead of whole events, whose times and chart snapshots they do not set.
#include <optional>
#include <string>
#include <vector>

#include "app/monitor_events.hpp"

namespace test_support {

enum class Kind { update, rows, alert, exit_signal, feed, gate, stream };
inline constexpr Kind kKindUpdate = Kind::update;  // status and warning lines
inline constexpr Kind kKindRows = Kind::rows;
inline constexpr Kind kKindAlert = Kind::alert;
inline constexpr Kind kKindExitSignal = Kind::exit_signal;

struct Seen {
  Kind kind = Kind::update;
  std::string payload;
  std::vector<app::SignalRow> rows_;
  bool warning = false;
  app::MonitorEvent event;

  explicit Seen(app::MonitorEvent e) : event(std::move(e)) {
    if (const auto* s = std::get_if<app::StatusEvent>(&event)) {
      payload = s->text;
    } else if (const auto* w = std::get_if<app::WarningEvent>(&event)) {
      payload = w->text;
      warning = true;
    } else if (const auto* r = std::get_if<app::RowsEvent>(&event)) {
      kind = Kind::rows;
      rows_ = r->rows;
    } else if (const auto* a = std::get_if<app::AlertEvent>(&event)) {
      kind = Kind::alert;
      payload = a->text;
    } else if (const auto* x = std::get_if<app::ExitSignalEvent>(&event)) {
      kind = Kind::exit_signal;
      payload = x->position_id;
    } else if (const auto* f = std::get_if<app::FeedEvent>(&event)) {
      kind = Kind::feed;
      payload = f->text;
    } else if (const auto* st = std::get_if<app::StreamEvent>(&event)) {
      kind = Kind::stream;
      payload = st->word;
    } else {
      kind = Kind::gate;
    }
  }

  static Seen update(std::string text) { return Seen(app::StatusEvent{std::move(text)}); }
  static Seen warning_update(std::string text) { return Seen(app::WarningEvent{std::move(text)}); }
  static Seen alert(std::string text) {
    app::AlertEvent a;
    a.text = std::move(text);
    return Seen(std::move(a));
  }
  static Seen exit_signal(std::string id) {
    return Seen(app::ExitSignalEvent{std::move(id), std::nullopt});
  }

  const std::string& text() const { return payload; }
  const std::vector<app::SignalRow>& row_list() const { return rows_; }
  const app::AlertEvent* alert_event() const { return std::get_if<app::AlertEvent>(&event); }

  // By kind and text (and rows): what a reader sees. A warning and a status
  // line of the same text differ.
  bool operator==(const Seen& other) const {
    return kind == other.kind && payload == other.payload && rows_ == other.rows_ &&
           warning == other.warning;
  }
};

// Events as a worker would post them, for window tests.
inline app::MonitorEvent status_event(std::string text) {
  return app::StatusEvent{std::move(text)};
}
inline app::MonitorEvent warning_event(std::string text) {
  return app::WarningEvent{std::move(text)};
}
inline app::MonitorEvent rows_event(std::vector<app::SignalRow> rows,
                                    std::shared_ptr<const app::ChartSnapshot> charts = nullptr) {
  return app::RowsEvent{std::move(rows), std::move(charts)};
}
// An alert of `text`, with the kind, name and code its first line tells of
// ("[모루새초단타] {name}({code}) 진입 신호" or "... 청산 신호").
inline app::AlertEvent alert_of(std::string text) {
  app::AlertEvent a;
  const std::string line = text.substr(0, text.find('\n'));
  const auto open = line.rfind('(');
  const auto close = line.rfind(')');
  const auto space = line.find(' ');
  if (open != std::string::npos && close != std::string::npos && space < open) {
    a.name = line.substr(space + 1, open - space - 1);
    a.code = line.substr(open + 1, close - open - 1);
    a.kind = line.ends_with("청산 신호") ? app::AlertKind::exit : app::AlertKind::entry;
  }
  if (a.kind == app::AlertKind::exit) {
    // One position per code, and the rule of its "사유: " line.
    a.position_id = "position-" + a.code;
    positions::ExitAction action;
    const auto reason = text.find("사유: ");
    if (reason != std::string::npos)
      action.reason = text.substr(reason + 8, text.find('\n', reason) - reason - 8);
    a.action = action;
  }
  a.text = std::move(text);
  a.time = base::system_now();
  return a;
}
inline app::MonitorEvent alert_event(std::string text) {
  return alert_of(std::move(text));
}
inline app::MonitorEvent exit_signal_event(
    std::string id, std::optional<positions::ExitAction> action = std::nullopt) {
  return app::ExitSignalEvent{std::move(id), std::move(action)};
}

inline std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << static_cast<int>(s.kind) << (s.warning ? "!" : "") << " " << s.payload;
}

}  // namespace test_support
