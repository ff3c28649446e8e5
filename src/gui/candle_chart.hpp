#pragma once
// One stock's one-minute candles with volume bars, the running VWAP and
// horizontal levels (the entry rule's, the current price, and a position's
// exit levels when given), painted with QPainter. It shows what it is handed
// and fetches nothing.
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/chart_series.hpp"
#include "positions/exit_rules.hpp"

namespace gui {

class CandleChart : public QWidget {
 public:
  explicit CandleChart(QWidget* parent = nullptr);

  // `series` lives in `snapshot`, which the chart keeps while it shows it;
  // null shows `note` instead of candles (the levels, when given, still show).
  void show_series(std::shared_ptr<const app::ChartSnapshot> snapshot,
                   const app::ChartSeries* series, QString title, QString note = {});
  void set_levels(std::optional<positions::ExitLevels> levels);

  const app::ChartSeries* series() const { return series_; }
  const std::optional<positions::ExitLevels>& levels() const { return levels_; }
  const QString& title() const { return title_; }
  const QString& note() const { return note_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const app::ChartSnapshot> snapshot_;
  const app::ChartSeries* series_ = nullptr;
  std::optional<positions::ExitLevels> levels_;
  QString title_;
  QString note_;
};

}  // namespace gui
