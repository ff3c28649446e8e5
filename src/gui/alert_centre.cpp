#include "gui/alert_centre.hpp"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWidget>
#include <algorithm>

#include "base/colors.hpp"
#include "gui/alert_box.hpp"
#include "gui/alert_log_panel.hpp"
#include "gui/app_window.hpp"
#include "gui/look.hpp"
#include "gui/monitor_hub.hpp"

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
  window->showNormal();
  window->raise();
  window->activateWindow();
}

}  // namespace

QtDesktopAlerts::~QtDesktopAlerts() {
  delete tray_;
}

void QtDesktopAlerts::show_notice(std::string_view title, std::string_view text) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  if (!tray_) {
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

AlertCentre::AlertCentre(App& app, MonitorHub& hub, std::shared_ptr<app::DesktopAlerts> desktop,
                         AlertLogPanel* panel, QObject* parent)
    : QObject(parent),
      app_(app),
      desktop_(std::move(desktop)),
      log_(app::ALERT_LOG_PATH(), app.clock() ? app.clock() : base::Clock(base::system_now)),
      panel_(panel) {
  if (panel_) panel_->show_alerts(log_.today());
  connect(&hub, &MonitorHub::alert_raised, this, &AlertCentre::on_alert);
  // The entry side of a cycle ends with its rows; a failure before them ends
  // it with a warning line, and every cycle ends with what it read.
  connect(&hub, &MonitorHub::rows_arrived, this, [this] { release_held(); });
  connect(&hub, &MonitorHub::warning_line, this, [this] { release_held(); });
  connect(&hub, &MonitorHub::feed_changed, this, [this] { release_held(); });
}

AlertBox* AlertCentre::box() const {
  return shown_ ? box_.data() : nullptr;
}

void AlertCentre::on_alert(const app::AlertEvent& alert) {
  raise_on_desktop(alert);
  if (alert.kind == app::AlertKind::entry) {
    held_.push_back(alert);
    refresh_box();
    return;
  }
  enqueue(alert);
}

void AlertCentre::release_held() {
  std::vector<app::AlertEvent> held;
  held.swap(held_);
  for (const auto& alert : held) enqueue(alert);
}

void AlertCentre::enqueue(const app::AlertEvent& alert) {
  const std::string key = alert.repeat_key();
  auto repeat = [&](Pending& p) {
    if (p.alert.repeat_key() != key) return false;
    ++p.count;
    p.alert = alert;  // the newest price and time
    return true;
  };
  if (!(shown_ && repeat(*shown_)) && std::ranges::none_of(waiting_, repeat))
    waiting_.push_back({alert, 1});
  if (!shown_)
    show_next();
  else
    refresh_box();
}

void AlertCentre::show_next() {
  shown_.reset();
  if (waiting_.empty()) {
    if (box_) box_->hide();
    return;
  }
  shown_ = std::move(waiting_.front());
  waiting_.pop_front();
  if (!box_) {
    box_ = new AlertBox(&app_);
    // Closed by its button, Esc or its frame: the next alert follows.
    connect(box_, &QDialog::finished, this, [this] { show_next(); });
  }
  refresh_box();
}

void AlertCentre::refresh_box() {
  if (shown_ && box_) box_->show_alert(shown_->alert, shown_->count, waiting());
}

void AlertCentre::raise_on_desktop(const app::AlertEvent& event) {
  auto alert = app::logged_alert(event);
  // The desktop first: nothing that follows may delay or stop it.
  try {
    app::raise_alert(*desktop_, alert, app::alert_channels(app_.settings()));
  } catch (...) {
    // A desktop that cannot show a notice leaves the box, which follows.
  }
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
