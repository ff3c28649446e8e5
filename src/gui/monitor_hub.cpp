#include "gui/monitor_hub.hpp"

namespace gui {

void MonitorHub::dispatch(const app::MonitorEvent& event) {
  std::visit(app::Overloaded{
                 [this](const app::StatusEvent& e) { emit status_line(e); },
                 [this](const app::WarningEvent& e) { emit warning_line(e); },
                 [this](const app::RowsEvent& e) { emit rows_arrived(e); },
                 [this](const app::AlertEvent& e) { emit alert_raised(e); },
                 [this](const app::ExitSignalEvent& e) { emit exit_signalled(e); },
                 [this](const app::FeedEvent& e) { emit feed_changed(e); },
                 [this](const app::GateEvent& e) { emit gate_computed(e); },
                 [this](const app::StreamEvent& e) { emit stream_changed(e); },
             },
             event);
}

app::EventSink window_sink(std::shared_ptr<app::WindowThread> thread, MonitorHub* hub) {
  return [thread = std::move(thread), hub](app::MonitorEvent event) {
    // The task runs only while the window exists (the thread's promise), and
    // the hub is one of its children.
    thread->post([hub, event = std::move(event)] { hub->dispatch(event); });
  };
}

}  // namespace gui
