/*
 * Builds the dock that lists today's alerts: a table on an alert model, above a red line that is
 * visible only while there is a save failure to tell. The caller hands over the whole list and the
 * failure text each time, and the panel just passes them to the model and the label.
 */
#include "gui/alert_log_panel.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "gui/look.hpp"

namespace gui {
namespace {

constexpr int kPanelMinimumHeight = 80;
constexpr std::string_view kFailureText = "알림 기록을 파일에 저장하지 못했습니다: {}";

}  // namespace

AlertLogPanel::AlertLogPanel(QWidget* parent) : QDockWidget(qt_text(kAlertPanelTitle), parent) {
  setObjectName(QStringLiteral("alertLogPanel"));
  // Shown and hidden through the menu, whose choice is kept in the settings.
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  setAllowedAreas(Qt::BottomDockWidgetArea);
  // The model, the table and the label are children of body, which setWidget() gives to the dock,
  // so they are freed with it.
  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(10, 0, 10, 6);
  model_ = new AlertModel(body);
  table_ = new RecordTable(model_, body);
  failure_ = new QLabel(body);
  set_text_colour(*failure_, kWarningRed);
  failure_->hide();
  // The stretch of 1 gives the table the spare height; the warning takes only its own.
  column->addWidget(table_, 1);
  column->addWidget(failure_);
  body->setMinimumHeight(kPanelMinimumHeight);
  setWidget(body);
}

void AlertLogPanel::show_alerts(const std::vector<app::LoggedAlert>& alerts) {
  model_->set_alerts(alerts);
}

void AlertLogPanel::show_save_failure(const std::string& what) {
  failure_->setVisible(!what.empty());
  failure_->setText(what.empty() ? QString() : qt_text(fmt::format(kFailureText, what)));
}

}  // namespace gui
