#pragma once
// The records of today's alert list: one app::LoggedAlert per row, newest
// first as the log gives them, with its time, stock, kind and brief text;
// the whole text is the tooltip of the text's cell. Window thread only.
#include <array>
#include <vector>

#include "app/alert_log.hpp"
#include "gui/record_table.hpp"

namespace gui {

extern const std::array<RecordColumn, 4> kAlertColumns;
inline constexpr int kAlertTextColumn = 3;

// The row's text of an alert: its lines after the first (which names the
// stock and the kind) without the closing note, on one line.
QString brief_alert_text(const app::LoggedAlert& alert);

class AlertModel : public RecordModel {
 public:
  explicit AlertModel(QObject* parent = nullptr);

  void set_alerts(std::vector<app::LoggedAlert> alerts);
  const std::vector<app::LoggedAlert>& alerts() const { return alerts_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<app::LoggedAlert> alerts_;
};

}  // namespace gui
