/*
 * Raises queued alerts on the desktop and logs them, with two paths looking at the same queue. A
 * timer walks the queue without removing anything and raises the alerts it has not raised before;
 * the drain reports an alert it has taken off, which is then either counted as raised already or
 * raised at once. The counter ahead_ ties the two paths together and has no lock, so both must
 * stay on the window thread. Both end in raise(), which serves the desktop, then the log, then the
 * panel.
 */
#include "gui/alert_centre.hpp"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>
#include <vector>

#include "base/colors.hpp"
#include "gui/alert_log_panel.hpp"
#include "gui/app_window.hpp"
#include "gui/look.hpp"
#include "gui/signal_tab.hpp"

namespace gui {
namespace {

constexpr int kNoticeMs = 10000;
constexpr int kIconSize = 32;

QIcon tray_icon() {
  QPixmap pixmap(kIconSize, kIconSize);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setBrush(colour(base::ACCENT));
  painter.setPen(Qt::NoPen);
  painter.drawEllipse(2, 2, kIconSize - 4, kIconSize - 4);
  return QIcon(pixmap);
}

void bring_forward(QWidget* window) {
  if (!window) return;
  // A minimised window has to be restored first: raising and activating alone would leave it
  // minimised.
  window->showNormal();
  window->raise();
  window->activateWindow();
}

}  // namespace

QtDesktopAlerts::~QtDesktopAlerts() {
  delete tray_;
}

void QtDesktopAlerts::show_notice(std::string_view title, std::string_view text) {
  // Asked at each notice, so a tray that turns up later is still used. Without one the notice is
  // dropped silently.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  if (!tray_) {
    // Made without a parent, so the destructor has to delete it. That also drops the two
    // connections, whose lambdas hold this.
    tray_ = new QSystemTrayIcon(tray_icon());
    tray_->setToolTip(qt_text(kWindowTitle));
    QObject::connect(tray_, &QSystemTrayIcon::messageClicked, [this] { bring_forward(window_); });
    QObject::connect(tray_, &QSystemTrayIcon::activated, [this] { bring_forward(window_); });
    tray_->show();
  }
  tray_->showMessage(qt_text(title), qt_text(text), QSystemTrayIcon::Information, kNoticeMs);
}

void QtDesktopAlerts::play_sound() {
  QApplication::beep();
}

void QtDesktopAlerts::flash_window() {
  if (window_) QApplication::alert(window_, 0);  // until the window is activated
}

// Members are initialised in the order of their declaration: clock_ stands before log_, which is
// built with it.
AlertCentre::AlertCentre(App& app, app::EventQueue& queue,
                         std::shared_ptr<app::DesktopAlerts> desktop, AlertLogPanel* panel,
                         QObject* parent)
    : QObject(parent),
      app_(app),
      queue_(queue),
      desktop_(std::move(desktop)),
      clock_(app.clock() ? app.clock() : base::Clock(base::system_now)),
      log_(app::ALERT_LOG_PATH(), clock_),
      panel_(panel) {
  // Shows what the log already holds for today, before the first new alert comes.
  if (panel_) panel_->show_alerts(log_.today());
  watch_timer_.setInterval(kAlertWatchIntervalMs);
  connect(&watch_timer_, &QTimer::timeout, this, [this] { watch(); });
  watch_timer_.start();
}

void AlertCentre::on_drained(const app::AlertEvent& alert) {
  // With ahead_ at 2, the next two drained alerts only count it down to 0, and the third is raised
  // here.
  if (ahead_ > 0) {
    --ahead_;  // raised while it waited
    return;
  }
  raise(alert);
}

void AlertCentre::watch() {
  // Copied first and raised after the walk, so that no desktop call or file write runs inside
  // for_each().
  std::vector<app::AlertEvent> waiting;
  queue_.for_each([&](const app::MonitorEvent& event) {
    if (const auto* alert = std::get_if<app::AlertEvent>(&event)) waiting.push_back(*alert);
  });
  // With ahead_ at 1 and three alerts waiting, indexes 1 and 2 are raised and ahead_ becomes 3.
  for (std::size_t i = ahead_; i < waiting.size(); ++i) raise(waiting[i]);
  // Never lowered here: an alert that has left the queue is counted down in on_drained() alone.
  ahead_ = std::max(ahead_, waiting.size());
}

void AlertCentre::raise(const app::AlertEvent& event) {
  auto alert = app::logged_alert(event);
  // The desktop first: nothing that follows may delay or stop it.
  try {
    app::raise_alert(*desktop_, alert, app::alert_channels(app_.settings()));
  } catch (...) {
    // A desktop that cannot show a notice leaves the box, which follows.
  }
  // Stays empty when the alert is saved; the empty text then hides the warning of an earlier
  // failure.
  std::string failure;
  try {
    log_.add(std::move(alert));
  } catch (const std::exception& e) {
    failure = e.what();
  }
  if (panel_) {
    panel_->show_alerts(log_.today());
    panel_->show_save_failure(failure);
  }
}

}  // namespace gui
