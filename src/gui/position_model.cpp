/*
 * Turns stored positions into table rows and answers the view's questions about them. position_row
 * reads the prices and share as numbers, set_rows swaps in a whole new list, and data then serves
 * each cell as display text, a sort value or the position's id. Display and sorting share the same
 * parsed numbers, so neither parses the stored values again.
 */
#include "gui/position_model.hpp"

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "gui/look.hpp"

namespace gui {
namespace {

constexpr int kColumnWidth = 100;
constexpr std::string_view kDone = "완료";
constexpr std::string_view kNotDone = "-";

std::string display(const PositionRow& row, int column) {
  const positions::Position& p = row.position;
  switch (column) {
    case 0:
      return fmt::format("{}({})", p.name, p.code);
    case 1:
      return base::format_thousands(row.entry_price);
    case 2:
      return base::format_plain(row.remaining_pct) + "%";
    case 3:
      return base::format_thousands(row.peak_price);
    case 4:
      return std::string(p.tp1_done ? kDone : kNotDone);
    case 5:
      return std::string(p.tp2_done ? kDone : kNotDone);
    case 6:
      return positions::status_text(p.status);
    default:
      return {};
  }
}

// Numbers sort by value: as text, "9,900" would come after "10,000". The done flags become 1 or 0,
// and the name and status columns sort by the text shown.
QVariant sort_key(const PositionRow& row, int column) {
  switch (column) {
    case 1:
      return row.entry_price;
    case 2:
      return row.remaining_pct;
    case 3:
      return row.peak_price;
    case 4:
      return row.position.tp1_done ? 1 : 0;
    case 5:
      return row.position.tp2_done ? 1 : 0;
    default:
      return qt_text(display(row, column));
  }
}

}  // namespace

// The order here must match the case numbers in display and sort_key; moving a column means
// changing all three.
const std::array<RecordColumn, 7> kPositionColumns{{{"종목", kColumnWidth},
                                                    {"진입가", kColumnWidth, Qt::AlignCenter, true},
                                                    {"잔여%", kColumnWidth, Qt::AlignCenter, true},
                                                    {"고점", kColumnWidth, Qt::AlignCenter, true},
                                                    {"1차익절", kColumnWidth},
                                                    {"2차익절", kColumnWidth},
                                                    {"상태", kColumnWidth}}};

PositionRow position_row(positions::Position position) {
  PositionRow row;
  // The conversions read from position, so they come before the move that empties it. If one
  // throws, no row is returned, and the position tab then clears its whole list.
  row.entry_price = base::to_number(position.entry_price, "entry_price");
  row.remaining_pct = base::to_number(position.remaining_pct, "remaining_pct");
  row.peak_price = base::to_number(position.peak_price, "peak_price");
  row.position = std::move(position);
  return row;
}

PositionModel::PositionModel(QObject* parent) : RecordModel(kPositionColumns, parent) {}

void PositionModel::set_rows(std::vector<PositionRow> rows) {
  // The reset makes views drop their old indexes and selection, which is why the position tab
  // selects its remembered id again afterwards.
  beginResetModel();
  rows_ = std::move(rows);
  endResetModel();
}

int PositionModel::rowCount(const QModelIndex& parent) const {
  // The table is flat: a valid parent is a cell, and cells have no children.
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant PositionModel::data(const QModelIndex& index, int role) const {
  // Guards the vector access below against an index past the end of a shorter list.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const PositionRow& row = rows_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return qt_text(display(row, index.column()));
    case Qt::TextAlignmentRole:
      return alignment(index.column());
    case kSortRole:
      return sort_key(row, index.column());
    // The id is the same for every column, so any cell of a row identifies its position.
    case kKeyRole:
      return qt_text(row.position.id);
    default:
      return {};
  }
}

}  // namespace gui
