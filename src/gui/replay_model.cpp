/*
 * Turns simulated trades into table cells: display text, sort value, colour, tool tip and key,
 * each asked for by role. set_trades replaces the whole list, and data() then reads the trade at
 * the index's row and passes it to the helpers above, which choose by column number. won_text and
 * sale_text are shared with code outside the model, so amounts and sales read the same there.
 */
#include "gui/replay_model.hpp"

#include <cmath>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "gui/look.hpp"

namespace gui {
namespace {

constexpr std::string_view kGain = "#c0392b";  // a gain in red, a loss in blue, as quotes show them
constexpr std::string_view kLoss = "#1f5fbf";
constexpr std::string_view kOpen = "미청산";

std::string result_text(const replay::SimTrade& trade) {
  // An open trade shows how much is still held in place of a final result.
  if (!trade.closed)
    return fmt::format("{} (잔여 {}%)", kOpen, base::format_plain(trade.remaining_pct));
  return base::_fmt_pct(trade.result_pct);
}

std::string exits_text(const replay::SimTrade& trade, std::string_view separator) {
  std::string out;
  for (const auto& exit : trade.exits) {
    if (!out.empty()) out += separator;
    out += sale_text(exit);
  }
  return out;
}

std::string display(const replay::SimTrade& trade, int column) {
  switch (column) {
    case 0:
      return base::format_kst_hms(trade.entry_time);
    case 1:
      return trade.code;
    case 2:
      return trade.name;
    case 3:
      return fmt::format("{}/{}", trade.score, trade.score_max);
    case 4:
      return base::format_thousands(trade.entry_price);
    case 5:
      return result_text(trade);
    case 6:
      return trade.closed ? won_text(trade.result_won) : std::string("-");
    case 7:
      return exits_text(trade, "  →  ");
    default:
      return {};
  }
}

// Columns whose text would sort wrongly give their raw number; code, name and exits fall through
// to the display text.
QVariant sort_key(const replay::SimTrade& trade, int column) {
  switch (column) {
    case 0:
      return static_cast<qlonglong>(trade.entry_time.time_since_epoch().count());
    case 3:
      return trade.score;
    case 4:
      return trade.entry_price;
    case 5:
      // A trade without a result percent sorts as 0, between the gains and the losses.
      return trade.result_pct.value_or(0);
    case 6:
      return trade.result_won;
    default:
      return qt_text(display(trade, column));
  }
}

}  // namespace

const std::array<RecordColumn, 8> kReplayColumns{
    {{"진입시각", 80, kCentred},
     {"코드", 70, kCentred},
     {"종목", 110, kCentred},
     {"점수", 60, kCentred, true},
     {"진입가", 80, kCentred, true},
     {"결과", 110, kCentred, true},
     {"결과(원)", 90, kCentred, true},
     {"청산 (시각 사유 가격 비중 수익률)", 300, kLeft}}};

std::string won_text(double won) {
  // -0.3 rounds to -0.0, and adding 0.0 turns that into 0.0, so the text is "0원". 12344.6 becomes
  // 12345 and gets its plus sign below; a minus comes with the number.
  won = std::round(won) + 0.0;  // never "-0"
  return (won > 0 ? "+" : "") + base::format_thousands(won) + "원";
}

std::string sale_text(const replay::SimExit& exit) {
  return fmt::format("{} {} {}원 {}% ({})", base::format_kst_hms(exit.time), exit.reason,
                     base::format_thousands(exit.price), base::format_as_held(exit.qty_pct),
                     base::_fmt_pct(exit.return_pct));
}

ReplayTradeModel::ReplayTradeModel(QObject* parent) : RecordModel(kReplayColumns, parent) {}

void ReplayTradeModel::set_trades(std::vector<replay::SimTrade> trades) {
  // A reset makes attached views drop their selection without a selectionChanged signal, so
  // whoever shows the selected trade must refresh it after this call.
  beginResetModel();
  trades_ = std::move(trades);
  endResetModel();
}

int ReplayTradeModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(trades_.size());
}

QVariant ReplayTradeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const replay::SimTrade& trade = trades_[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return qt_text(display(trade, index.column()));
    case Qt::TextAlignmentRole:
      return alignment(index.column());
    case Qt::ForegroundRole:
      if (index.column() == kReplayResultColumn || index.column() == kReplayWonColumn) {
        // Both result columns take their colour from the won amount, so they agree. Open trades
        // and an exact zero keep the default colour.
        if (trade.closed && trade.result_won > 0) return colour(kGain);
        if (trade.closed && trade.result_won < 0) return colour(kLoss);
      }
      return {};
    case Qt::ToolTipRole:
      if (!trade.exits.empty()) return qt_text(exits_text(trade, "\n"));
      return {};
    case kSortRole:
      return sort_key(trade, index.column());
    case kKeyRole:
      // A code may be traded more than once a day: its entry time tells them apart.
      return qt_text(fmt::format("{}@{}", trade.code, trade.entry_time.time_since_epoch().count()));
    default:
      return {};
  }
}

}  // namespace gui
