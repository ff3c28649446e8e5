#pragma once
// Alerts that reach a trader who works in another program. Every alert the
// monitor queues is raised on the desktop (notification, sound, flashing
// task-bar entry, each switchable) and added to today's alert log as soon as
// the window sees it: when the drain takes it, or earlier, when it is still
// waiting behind an open alert box, whose own event loop holds the drain but
// not this watch. The documented box follows as before. Window thread only.
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <cstddef>
#include <memory>
#include <string>

#include "app/alert_log.hpp"
#include "app/alert_notifier.hpp"
#include "app/monitor_events.hpp"

class QSystemTrayIcon;
class QWidget;

namespace gui {

class App;
class AlertLogPanel;

// How often the queue is looked over for alerts not yet raised.
inline constexpr int kAlertWatchIntervalMs = 100;

// The desktop's means: the tray icon's message, the system beep and
// QApplication::alert on `window`. The tray icon appears with the first notice.
class QtDesktopAlerts : public app::DesktopAlerts {
 public:
  explicit QtDesktopAlerts(QWidget* window) : window_(window) {}
  ~QtDesktopAlerts() override;
  void show_notice(std::string_view title, std::string_view text) override;
  void play_sound() override;
  void flash_window() override;

 private:
  QPointer<QWidget> window_;
  QSystemTrayIcon* tray_ = nullptr;
};

class AlertCentre : public QObject {
 public:
  // `queue` and `parent` (the signal tab that owns the queue) outlive it.
  AlertCentre(App& app, app::EventQueue& queue, std::shared_ptr<app::DesktopAlerts> desktop,
              AlertLogPanel* panel, QObject* parent);

  // The drain took an alert off the queue; its box opens next.
  void on_drained(const app::AlertEvent& alert);

  const app::AlertLog& log() const { return log_; }

 private:
  void watch();
  void raise(const app::AlertEvent& alert);

  App& app_;
  app::EventQueue& queue_;
  std::shared_ptr<app::DesktopAlerts> desktop_;
  base::Clock clock_;
  app::AlertLog log_;
  QPointer<AlertLogPanel> panel_;
  QTimer watch_timer_;
  // Alerts raised by the watch that are still on the queue: always its oldest
  // alerts, since the worker only appends and the drain takes from the front.
  std::size_t ahead_ = 0;
};

}  // namespace gui
