#pragma once
// The candidate table's records: one app::SignalRow per row, numbers kept as
// numbers and formatted only for display; a header click sorts prices and
// scores by their value. Window thread only.
#include <QColor>
#include <array>
#include <optional>
#include <vector>

#include "app/signal_row.hpp"
#include "gui/record_table.hpp"

namespace gui {

inline constexpr std::string_view kSignalHighlight = "#fff3cd";

// The columns of the candidate table, in order.
inline constexpr int kSignalNameColumn = 0;
inline constexpr int kSignalCodeColumn = 1;
inline constexpr int kSignalPriceColumn = 3;
inline constexpr int kSignalScoreColumn = 4;
extern const std::array<RecordColumn, 7> kSignalColumns;

// Text of a row kept from an earlier cycle: its answers failed or came late
// this time, so its figures are not live.
inline constexpr std::string_view kStaleGrey = "#8c8c8c";

// The text colour of such a row, whatever its age: grey next to the live
// rows' black; absent for a row of the cycle itself. A held signal row keeps
// its background, so it still stands out but reads as old.
std::optional<QColor> stale_row_colour(const app::SignalRow& row);

class SignalModel : public RecordModel {
 public:
  explicit SignalModel(QObject* parent = nullptr);

  // Replaces every row with those of a new cycle.
  void set_rows(std::vector<app::SignalRow> rows);
  const std::vector<app::SignalRow>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<app::SignalRow> rows_;
};

}  // namespace gui
