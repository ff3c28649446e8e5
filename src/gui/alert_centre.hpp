#pragma once
// Alerts that reach a trader who works in another program, and that never
// block the window. Every alert event is raised on the desktop (notification,
// sound, flashing task-bar entry, each switchable) and added to today's alert
// log as it arrives. Its box follows, one at a time and modal to nothing
// (alert_box.hpp): a repeat of the alert shown updates that box, a repeat of
// one waiting updates that one, and other alerts wait in order. An entry
// alert's box waits for the rows of its cycle, so that the row to double-click
// is there when the box asks for it. Window thread only.
#include <QObject>
#include <QPointer>
#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "app/alert_log.hpp"
#include "app/alert_notifier.hpp"
#include "app/monitor_events.hpp"

class QSystemTrayIcon;
class QWidget;

namespace gui {

class App;
class AlertBox;
class AlertLogPanel;
class MonitorHub;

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
  // Connects to `hub`'s alerts and to the rows and lines that end a cycle's
  // entry side.
  AlertCentre(App& app, MonitorHub& hub, std::shared_ptr<app::DesktopAlerts> desktop,
              AlertLogPanel* panel, QObject* parent);

  const app::AlertLog& log() const { return log_; }
  // The box, while it shows an alert; null otherwise.
  AlertBox* box() const;
  // Alerts whose box has not been shown yet, including those held for their rows.
  std::size_t waiting() const { return waiting_.size() + held_.size(); }
  // How often the alert in the box has come.
  int shown_count() const { return shown_ ? shown_->count : 0; }

 private:
  struct Pending {
    app::AlertEvent alert;
    int count = 1;
  };
  void on_alert(const app::AlertEvent& alert);
  void release_held();
  void enqueue(const app::AlertEvent& alert);
  void show_next();
  void refresh_box();
  void raise_on_desktop(const app::AlertEvent& alert);

  App& app_;
  std::shared_ptr<app::DesktopAlerts> desktop_;
  app::AlertLog log_;
  QPointer<AlertLogPanel> panel_;
  QPointer<AlertBox> box_;
  std::optional<Pending> shown_;
  std::deque<Pending> waiting_;
  std::vector<app::AlertEvent> held_;  // entry alerts until their cycle's rows
};

}  // namespace gui
