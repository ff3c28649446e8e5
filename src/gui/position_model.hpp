#pragma once
// The position table's records: the open positions as the store lists them,
// their prices and share read as numbers once, formatted only for display.
// Window thread only.
#include <array>
#include <vector>

#include "gui/record_table.hpp"
#include "positions/position.hpp"

namespace gui {

extern const std::array<RecordColumn, 7> kPositionColumns;

struct PositionRow {
  positions::Position position;
  double entry_price = 0;    // won
  double remaining_pct = 0;  // percent of the entry quantity still held
  double peak_price = 0;     // won
};

// Throws base::NumberError for a price or share that is not a number.
PositionRow position_row(positions::Position position);

class PositionModel : public RecordModel {
 public:
  explicit PositionModel(QObject* parent = nullptr);

  void set_rows(std::vector<PositionRow> rows);
  const std::vector<PositionRow>& rows() const { return rows_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  std::vector<PositionRow> rows_;
};

}  // namespace gui
