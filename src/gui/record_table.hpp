#pragma once
// The window's tables: a model over the core's records, shown through a
// sorting proxy, so that a header click orders the rows by the column's
// number (prices, scores, shares) or text, and a third click gives back the
// order the records came in. The view speaks of records by their key (a
// stock code, a position id), never by row number: rows move with every
// refresh and every sort, the record a trader chose does not. Window thread
// only.
#include <QAbstractTableModel>
#include <QTableView>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class QSortFilterProxyModel;

namespace gui {

// What a record model answers beside the display roles.
enum RecordRole : int {
  kSortRole = Qt::UserRole + 1,  // the number (double) or text a header click sorts by
  kKeyRole,                      // the record's key as a QString
};

// One column of a record table: its heading, its width in pixels and the
// alignment of its cells.
struct RecordColumn {
  std::string_view heading;
  int width = 100;
  Qt::Alignment alignment = Qt::AlignCenter;
  // A first click on a column of numbers puts the largest first.
  bool largest_first = false;
};

// The header part every record model shares: headings and the order of the
// first click, from its columns.
class RecordModel : public QAbstractTableModel {
 public:
  RecordModel(std::span<const RecordColumn> columns, QObject* parent);

  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  std::span<const RecordColumn> columns() const { return columns_; }

 protected:
  // The alignment role of a cell in `column`.
  QVariant alignment(int column) const;

 private:
  std::span<const RecordColumn> columns_;
};

// A read-only table of whole rows over `model`, which it keeps behind its own
// sorting proxy: column widths from the model's columns, the last one taking
// what width is left, no row numbers, rows as high as the text needs.
class RecordTable : public QTableView {
 public:
  RecordTable(RecordModel* model, QWidget* parent);

  RecordModel* records() const { return model_; }
  QSortFilterProxyModel* proxy() const { return proxy_; }
  int row_count() const;
  // The display text of the cell in view row `row` (as sorted).
  QString text(int row, int column) const;
  // The record key of view row `row`; empty outside the rows.
  std::string key_at(int row) const;
  // The model's row of view row `row`, or -1.
  int source_row(int row) const;
  // The selected records' model rows, in the order the view shows them.
  std::vector<int> selected_source_rows() const;
  // Makes the row of the record `key` the one selected and current (the
  // view scrolls to it); false (and nothing selected) when no row holds it.
  bool select_key(std::string_view key);

 private:
  RecordModel* model_;
  QSortFilterProxyModel* proxy_;
};

}  // namespace gui
