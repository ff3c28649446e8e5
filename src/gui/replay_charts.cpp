/*
 * Draws one simulated trade on a candle chart, and renders a whole run's trades to image files
 * with the same drawing code. The trade gives the title and the mark prices, while the run's
 * trade_charts entry of the same index gives the candles and the candle positions of the marks.
 * write_trade_charts reuses one chart widget, filling it for a trade and then grabbing it, so each
 * grab must follow its own show_trade_chart call.
 */
#include "gui/replay_charts.hpp"

#include <QImage>
#include <QPixmap>
#include <stdexcept>

#include <fmt/format.h>

#include "app/chart_series.hpp"
#include "base/locations.hpp"
#include "base/numbers.hpp"
#include "gui/candle_chart.hpp"
#include "gui/look.hpp"

namespace gui {
namespace {

constexpr std::string_view kBuyLabel = "매수";
constexpr std::string_view kNoCandles = "기록에 이 종목의 1분봉이 없습니다.";

// Letters and digits only: a code from the record never makes a path of its own.
std::string file_safe(std::string_view text) {
  // "A-12/3" becomes "A123"; a text with nothing left becomes "code", so the name part is not
  // empty.
  std::string out;
  for (const char c : text)
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) out += c;
  return out.empty() ? std::string("code") : out;
}

}  // namespace

void show_trade_chart(CandleChart& chart, const replay::DayRun& run, std::size_t row) {
  // Throws std::out_of_range when the run has no such trade.
  const replay::SimTrade& trade = run.result.trades.at(row);
  const std::string title =
      fmt::format("{}({})  진입 {} {}원  ·  {}", trade.name, trade.code,
                  base::format_kst_hms(trade.entry_time), base::format_thousands(trade.entry_price),
                  trade.closed ? base::_fmt_pct(trade.result_pct) : std::string("미청산"));
  const replay::TradeChart* drawn =
      row < run.trade_charts.size() ? &run.trade_charts[row] : nullptr;
  // Mark 0 is the entry and mark i + 1 is exit i; -1 stands for a position the run doesn't give.
  const auto place = [&](std::size_t i) {
    return drawn && i < drawn->marks.size() ? drawn->marks[i] : -1;
  };
  std::vector<ChartMark> marks{{place(0), trade.entry_price, true, qt_text(kBuyLabel)}};
  for (std::size_t i = 0; i < trade.exits.size(); ++i) {
    const auto& exit = trade.exits[i];
    // Cuts the reason at its first bracket: "고정손절(-0.8%)" is labelled "고정손절". Without a bracket,
    // find gives npos and the whole reason stays.
    marks.push_back(
        {place(i + 1), exit.price, false, qt_text(exit.reason.substr(0, exit.reason.find('(')))});
  }
  chart.set_marks(std::move(marks));
  std::optional<app::ChartSeries> series;
  if (drawn && drawn->candles.is_array())
    series = app::build_chart_series(trade.code, trade.name, drawn->candles, 0);
  if (!series || series->candles.empty()) {
    chart.show_series(nullptr, nullptr, qt_text(title), qt_text(kNoCandles));
    return;
  }
  // The levels of the entry rule belong to the scan's own moment, not to the
  // chart's end: only the last price stays.
  series->day_high.reset();
  series->previous_5m_high.reset();
  series->pullback_low.reset();
  series->price = series->candles.back().close;
  auto snapshot = std::make_shared<app::ChartSnapshot>();
  // Points into the map the snapshot owns, so the chart is handed both; moving the shared pointer
  // leaves the entry where it is.
  const app::ChartSeries* shown = &snapshot->emplace(trade.code, std::move(*series)).first->second;
  chart.show_series(std::move(snapshot), shown, qt_text(title));
}

std::vector<std::filesystem::path> write_trade_charts(const replay::DayRun& run,
                                                      const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // A folder that already exists sets no error.
  if (ec)
    throw std::runtime_error(fmt::format("차트 폴더를 만들 수 없습니다: {} ({})",
                                         base::path_utf8(folder), ec.message()));
  CandleChart chart;
  chart.resize(kTradeChartWidth, kTradeChartHeight);
  std::vector<std::filesystem::path> files;
  for (std::size_t row = 0; row < run.result.trades.size(); ++row) {
    const replay::SimTrade& trade = run.result.trades[row];
    show_trade_chart(chart, run, row);
    std::string hms = base::format_kst_hms(trade.entry_time);
    // "09:45:12" becomes "094512", as a colon is not allowed in Windows file names.
    std::erase(hms, ':');
    const auto path = folder / base::utf8_path(fmt::format("{:02}_{}_{}.png", row + 1, hms,
                                                           file_safe(trade.code)));
    // The first failure ends the export; files written before it stay in the folder.
    if (!chart.grab().save(qt_text(base::path_utf8(path)), "PNG"))
      throw std::runtime_error("차트를 저장할 수 없습니다: " + base::path_utf8(path));
    files.push_back(path);
  }
  return files;
}

}  // namespace gui
