#pragma once
// One stock's one-minute candles with volume bars, the running VWAP and
// horizontal levels (the entry rule's, the current price, and a position's
// exit levels when given) and a trade's buy and sales when given, painted with QPainter. It shows
// what it is handed and fetches nothing.
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <vector>

#include "app/chart_series.hpp"
#include "positions/exit_rules.hpp"

namespace gui {

// A buy or a sale drawn on a candle: a buy below its price pointing up, a
// sale above it pointing down.
struct ChartMark {
  int candle = -1;  // its place among the series' candles, oldest first; -1: not drawn
  double price = 0;
  bool buy = false;
  QString label;
};

class CandleChart : public QWidget {
 public:
  explicit CandleChart(QWidget* parent = nullptr);

  // `series` lives in `snapshot`, which the chart keeps while it shows it;
  // null shows `note` instead of candles (the levels, when given, still show).
  void show_series(std::shared_ptr<const app::ChartSnapshot> snapshot,
                   const app::ChartSeries* series, QString title, QString note = {});
  void set_levels(std::optional<positions::ExitLevels> levels);
  void set_marks(std::vector<ChartMark> marks);

  const app::ChartSeries* series() const { return series_; }
  const std::optional<positions::ExitLevels>& levels() const { return levels_; }
  const QString& title() const { return title_; }
  const QString& note() const { return note_; }
  const std::vector<ChartMark>& marks() const { return marks_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const app::ChartSnapshot> snapshot_;
  const app::ChartSeries* series_ = nullptr;
  std::optional<positions::ExitLevels> levels_;
  QString title_;
  QString note_;
  std::vector<ChartMark> marks_;
};

}  // namespace gui
