/*
 * Turns logged alerts into the cells of a four-column table. The model stores the alerts as they
 * are and makes a cell's text when a view asks for it, through data() and then display(). Column
 * numbers are written out in both, so a change to the order of kAlertColumns has to be made there
 * and in kAlertTextColumn too.
 */
#include "gui/alert_model.hpp"

#include <QStringList>

#include <fmt/format.h>

#include "base/time.hpp"
#include "gui/look.hpp"

namespace gui {
namespace {

std::string time_cell(const std::string& iso) {
  const auto parsed = base::parse_iso8601(iso);
  // A time that cannot be parsed is shown as stored, so the cell is not blank.
  return parsed ? base::format_kst_hms(parsed->instant()) : iso;
}

std::string stock_cell(const app::LoggedAlert& alert) {
  // Blank only if both are missing: an empty name with the code 005930 gives "(005930)".
  if (alert.name.empty() && alert.code.empty()) return {};
  return fmt::format("{}({})", alert.name, alert.code);
}

QString display(const app::LoggedAlert& alert, int column) {
  switch (column) {
    case 0:
      return qt_text(time_cell(alert.time));
    case 1:
      return qt_text(stock_cell(alert));
    case 2:
      return qt_text(app::alert_kind_label(alert.kind));
    case 3:
      return brief_alert_text(alert);
    default:
      return {};
  }
}

}  // namespace

const std::array<RecordColumn, 4> kAlertColumns{
    {{"시각", 70, kLeft}, {"종목", 150, kLeft}, {"구분", 50, kLeft}, {"내용", 500, kLeft}}};

QString brief_alert_text(const app::LoggedAlert& alert) {
  // The stock and the kind have their own columns, and the "※" note is the
  // same on every alert: what is left fits the row without being cut.
  const QStringList lines = qt_text(alert.text).split(QLatin1Char('\n'));
  QStringList kept;
  for (int i = 0; i < lines.size(); ++i) {
    // A three-line entry alert that ends with the note keeps just its second line. A one-line
    // alert keeps that line, unless it is a note, and the kind "other" keeps its first line
    // because it need not be a heading.
    if (i == 0 && alert.kind != app::AlertKind::other && lines.size() > 1) continue;
    if (lines[i].startsWith(QStringLiteral("※"))) continue;
    kept << lines[i];
  }
  return kept.join(QStringLiteral("  "));
}

AlertModel::AlertModel(QObject* parent) : RecordModel(kAlertColumns, parent) {}

void AlertModel::set_alerts(std::vector<app::LoggedAlert> alerts) {
  // The swap has to stand between the two reset calls, so that attached views drop their indexes
  // into the old rows.
  beginResetModel();
  alerts_ = std::move(alerts);
  endResetModel();
}

int AlertModel::rowCount(const QModelIndex& parent) const {
  // Qt asks for the children of a row with a valid parent; a flat table must answer 0.
  return parent.isValid() ? 0 : static_cast<int>(alerts_.size());
}

QVariant AlertModel::data(const QModelIndex& index, int role) const {
  // An index kept from a longer list may point past the end, so the row is checked before the
  // vector is read.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const app::LoggedAlert& alert = alerts_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return display(alert, index.column());
    case Qt::TextAlignmentRole:
      return alignment(index.column());
    case Qt::ToolTipRole:
      if (index.column() == kAlertTextColumn) return qt_text(alert.text);
      return {};
    // The time column sorts by the stored time, which orders as it reads.
    case kSortRole:
      return index.column() == 0 ? qt_text(alert.time) : display(alert, index.column());
    case kKeyRole:
      return qt_text(alert.time);
    default:
      return {};
  }
}

}  // namespace gui
