#pragma once
// The window's end of the monitor's events: the monitor's sink hands each
// event to the window thread through QtWindowThread::post, where the hub
// turns it into the Qt signal of its kind. The signal tab, the position tab
// and the alert centre connect to the signals they need; nothing on the
// window thread waits for the worker or polls for what it said.
#include <QObject>
#include <memory>

#include "app/monitor_events.hpp"
#include "app/window_thread.hpp"

namespace gui {

class MonitorHub : public QObject {
  Q_OBJECT

 public:
  explicit MonitorHub(QObject* parent) : QObject(parent) {}

  // Window thread: emits the signal of the event's kind.
  void dispatch(const app::MonitorEvent& event);

 signals:
  void status_line(const app::StatusEvent& event);
  void warning_line(const app::WarningEvent& event);
  void rows_arrived(const app::RowsEvent& event);
  void alert_raised(const app::AlertEvent& event);
  void exit_signalled(const app::ExitSignalEvent& event);
  void feed_changed(const app::FeedEvent& event);
  void gate_computed(const app::GateEvent& event);
  void stream_changed(const app::StreamEvent& event);
};

// A sink for the monitor: each event is posted to `thread` and dispatched
// there by `hub`, which must live as long as the thread's context does.
app::EventSink window_sink(std::shared_ptr<app::WindowThread> thread, MonitorHub* hub);

}  // namespace gui
