#pragma once
// The panel "오늘의 알림": today's entry and exit alerts, newest first, with
// their time, stock, kind and text. A dock under the notebook that the menu
// shows or hides; it can also float as a window of its own.
#include <QDockWidget>
#include <string>
#include <string_view>
#include <vector>

#include "app/alert_log.hpp"
#include "gui/alert_model.hpp"

class QLabel;

namespace gui {

inline constexpr std::string_view kAlertPanelTitle = "오늘의 알림";
// Its height at start: four rows, so the tabs keep most of the window.
inline constexpr int kAlertPanelHeight = 150;

class AlertLogPanel : public QDockWidget {
 public:
  explicit AlertLogPanel(QWidget* parent);

  // Replaces the rows with `alerts` (newest first).
  void show_alerts(const std::vector<app::LoggedAlert>& alerts);
  // A warning line under the table; hidden for an empty text.
  void show_save_failure(const std::string& what);

  RecordTable* table() const { return table_; }
  QLabel* failure_label() const { return failure_; }

 private:
  AlertModel* model_ = nullptr;
  RecordTable* table_ = nullptr;
  QLabel* failure_ = nullptr;
};

}  // namespace gui
