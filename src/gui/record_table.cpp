/*
 * Answers header, width and alignment questions from a column list, and shows such a model through
 * a sorting proxy. Rows passed to the table count as the view shows them; source_row and
 * selected_source_rows translate them through the proxy into model rows, which don't change with
 * the sort. Keys and sort values come from the model by role, so a derived model must answer
 * kKeyRole on column 0 and kSortRole on its columns.
 */
#include "gui/record_table.hpp"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QSortFilterProxyModel>
#include <algorithm>

#include "gui/look.hpp"

namespace gui {

// Keeps a view of the columns, not a copy: the array behind the span must outlive the model.
RecordModel::RecordModel(std::span<const RecordColumn> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(columns) {}

int RecordModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RecordModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  const RecordColumn& column = columns_[static_cast<std::size_t>(section)];
  if (role == Qt::DisplayRole) return qt_text(column.heading);
  // The header asks for this role when a column is first clicked.
  if (role == Qt::InitialSortOrderRole)
    return static_cast<int>(column.largest_first ? Qt::DescendingOrder : Qt::AscendingOrder);
  return {};
}

QVariant RecordModel::alignment(int column) const {
  if (column < 0 || column >= columnCount()) return {};
  return QVariant::fromValue(columns_[static_cast<std::size_t>(column)].alignment);
}

RecordTable::RecordTable(RecordModel* model, QWidget* parent)
    : QTableView(parent), model_(model), proxy_(new QSortFilterProxyModel(this)) {
  // The table takes over the model, whatever parent it was made with, and deletes it with itself.
  model_->setParent(this);
  proxy_->setSourceModel(model_);
  // Sorting by this role compares numbers as numbers: 9 comes before 10, where display text would
  // put "10" first.
  proxy_->setSortRole(kSortRole);
  setModel(proxy_);
  int i = 0;
  for (const auto& c : model_->columns()) setColumnWidth(i++, c.width);
  horizontalHeader()->setStretchLastSection(true);
  verticalHeader()->setVisible(false);
  compact_rows(*this);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setWordWrap(false);
  // Unsorted at first (the records' own order); ascending or descending per
  // click, and back to unsorted on the third.
  horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
  horizontalHeader()->setSortIndicatorClearable(true);
  // Switching sorting on sorts at once by the current indicator, so the indicator must be cleared
  // before this.
  setSortingEnabled(true);
}

int RecordTable::row_count() const {
  return proxy_->rowCount();
}

QString RecordTable::text(int row, int column) const {
  return proxy_->index(row, column).data(Qt::DisplayRole).toString();
}

std::string RecordTable::key_at(int row) const {
  return std_text(proxy_->index(row, 0).data(kKeyRole).toString());
}

int RecordTable::source_row(int row) const {
  const QModelIndex index = proxy_->mapToSource(proxy_->index(row, 0));
  return index.isValid() ? index.row() : -1;
}

std::vector<int> RecordTable::selected_source_rows() const {
  std::vector<int> view_rows;
  for (const auto& index : selectionModel()->selectedRows()) view_rows.push_back(index.row());
  // selectedRows promises no order, so the view rows are sorted before they are translated.
  std::ranges::sort(view_rows);
  std::vector<int> out;
  for (int row : view_rows) out.push_back(source_row(row));
  return out;
}

bool RecordTable::select_key(std::string_view key) {
  const QString wanted = qt_text(key);
  for (int row = 0; row < proxy_->rowCount(); ++row) {
    const QModelIndex index = proxy_->index(row, 0);
    if (index.data(kKeyRole).toString() != wanted) continue;
    selectionModel()->setCurrentIndex(
        index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return true;
  }
  clearSelection();
  return false;
}

}  // namespace gui
