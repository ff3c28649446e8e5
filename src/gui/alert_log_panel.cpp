#include "gui/alert_log_panel.hpp"

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <array>

#include <fmt/format.h>

#include "gui/look.hpp"

namespace gui {
namespace {

struct Column {
  std::string_view heading;
  int width;
};
const std::array<Column, 4> kColumns{{{"시각", 70}, {"종목", 150}, {"구분", 50}, {"내용", 500}}};
constexpr int kPanelMinimumHeight = 80;
constexpr std::string_view kFailureText = "알림 기록을 파일에 저장하지 못했습니다: {}";

std::string time_cell(const std::string& iso) {
  const auto parsed = base::parse_iso8601(iso);
  return parsed ? base::format_kst_hms(parsed->instant()) : iso;
}

std::string stock_cell(const app::LoggedAlert& alert) {
  if (alert.name.empty() && alert.code.empty()) return {};
  return fmt::format("{}({})", alert.name, alert.code);
}

}  // namespace

QString brief_alert_text(const app::LoggedAlert& alert) {
  // The stock and the kind have their own columns, and the "※" note is the
  // same on every alert: what is left fits the row without being cut.
  const QStringList lines = qt_text(alert.text).split(QLatin1Char('\n'));
  QStringList kept;
  for (int i = 0; i < lines.size(); ++i) {
    if (i == 0 && alert.kind != app::AlertKind::other && lines.size() > 1) continue;
    if (lines[i].startsWith(QStringLiteral("※"))) continue;
    kept << lines[i];
  }
  return kept.join(QStringLiteral("  "));
}

namespace {}  // namespace

AlertLogPanel::AlertLogPanel(QWidget* parent) : QDockWidget(qt_text(kAlertPanelTitle), parent) {
  setObjectName(QStringLiteral("alertLogPanel"));
  // Shown and hidden through the menu, whose choice is kept in the settings.
  setFeatures(QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
  setAllowedAreas(Qt::BottomDockWidgetArea);
  auto* body = new QWidget(this);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(10, 0, 10, 6);
  table_ = make_row_table(kColumns, body);
  failure_ = new QLabel(body);
  set_text_colour(*failure_, kWarningRed);
  failure_->hide();
  column->addWidget(table_, 1);
  column->addWidget(failure_);
  body->setMinimumHeight(kPanelMinimumHeight);
  setWidget(body);
}

void AlertLogPanel::show_alerts(const std::vector<app::LoggedAlert>& alerts) {
  table_->clearContents();
  table_->setRowCount(static_cast<int>(alerts.size()));
  for (int r = 0; r < static_cast<int>(alerts.size()); ++r) {
    const auto& alert = alerts[r];
    const std::array<QString, 4> cells{qt_text(time_cell(alert.time)), qt_text(stock_cell(alert)),
                                       qt_text(app::alert_kind_label(alert.kind)),
                                       brief_alert_text(alert)};
    for (int c = 0; c < static_cast<int>(cells.size()); ++c) {
      auto* item = new QTableWidgetItem(cells[c]);
      if (c == 3) item->setToolTip(qt_text(alert.text));
      table_->setItem(r, c, item);
    }
  }
}

void AlertLogPanel::show_save_failure(const std::string& what) {
  failure_->setVisible(!what.empty());
  failure_->setText(what.empty() ? QString() : qt_text(fmt::format(kFailureText, what)));
}

}  // namespace gui
