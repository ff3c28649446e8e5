/*
 * Feeds a Qt table view from the signal rows of the latest cycle. set_rows swaps the whole vector
 * inside a model reset, and data answers each role from the row at that index: cell text through
 * display, order through sort_key, the stock code as the row's key. The column numbers in both
 * switches follow the order of kSignalColumns, so a column that moves there must move here too.
 */
#include "gui/signal_model.hpp"

#include "gui/look.hpp"

namespace gui {
namespace {

QString display(const app::SignalRow& row, int column) {
  switch (column) {
    case 0:
      return qt_text(row.name);
    case 1:
      return qt_text(row.code);
    case 2:
      return qt_text(row.market);
    case 3:
      return qt_text(app::price_text(row));
    case 4:
      return qt_text(app::score_text(row));
    case 5:
      return qt_text(app::signal_text(row));
    case 6:
      return qt_text(row.reason);
    default:
      return {};
  }
}

// Price and score stay numbers here, so 9000 sorts before 10000, where their texts would compare
// the other way round. A signal counts as 1 and its absence as 0; the other columns sort by the
// text they show.
QVariant sort_key(const app::SignalRow& row, int column) {
  switch (column) {
    case 3:
      return row.price;
    case 4:
      return row.score;
    case 5:
      return row.signal ? 1 : 0;
    default:
      return display(row, column);
  }
}

}  // namespace

const std::array<RecordColumn, 7> kSignalColumns{{{"종목", 110, kCentred},
                                                  {"코드", 70, kCentred},
                                                  {"시장", 60, kCentred},
                                                  {"현재가", 90, kCentred, true},
                                                  {"점수", 70, kCentred, true},
                                                  {"신호", 60, kCentred, true},
                                                  {"사유", 340, kLeft}}};

std::optional<QColor> stale_row_colour(const app::SignalRow& row) {
  if (!row.stale_for) return std::nullopt;
  return colour(kStaleGrey);
}

SignalModel::SignalModel(QObject* parent) : RecordModel(kSignalColumns, parent) {}

void SignalModel::set_rows(std::vector<app::SignalRow> rows) {
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

// The table is flat, so a valid parent has no children; data relies on the call without a parent
// for its bounds check.
int SignalModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant SignalModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const app::SignalRow& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return display(row, index.column());
    case Qt::TextAlignmentRole:
      return alignment(index.column());
    case Qt::BackgroundRole:
      if (row.signal) return colour(kSignalHighlight);
      return {};
    case Qt::ForegroundRole:
      if (const auto stale = stale_row_colour(row)) return *stale;
      return {};
    // Why there is no signal yet, wherever on the row the pointer rests.
    case Qt::ToolTipRole:
      if (!row.unmet.empty()) return qt_text(row.unmet);
      return {};
    case kSortRole:
      return sort_key(row, index.column());
    case kKeyRole:
      return qt_text(row.code);
    default:
      return {};
  }
}

}  // namespace gui
