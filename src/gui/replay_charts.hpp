#pragma once
// A replayed trade's chart: its code's one-minute candles as the scan held
// them, the buy and each sale marked; in the replay window, and as PNG files
// for the console program.
#include <cstddef>
#include <filesystem>
#include <vector>

#include "replay/replay_run.hpp"

namespace gui {

class CandleChart;

// Shows trade `row` of `run` (of its first settings) on `chart`.
void show_trade_chart(CandleChart& chart, const replay::DayRun& run, std::size_t row);

// The size of a chart written as a file.
inline constexpr int kTradeChartWidth = 960;
inline constexpr int kTradeChartHeight = 540;

// Each trade's chart of `run` drawn into `folder` (made when missing) as a PNG
// file named by its number, entry time and code ("01_094512_005930.png");
// gives the files in order. Needs a QApplication. Throws std::runtime_error
// when a file cannot be written.
std::vector<std::filesystem::path> write_trade_charts(const replay::DayRun& run,
                                                      const std::filesystem::path& folder);

}  // namespace gui
