#pragma once
// The candidate chart beside a table: follows the stock last chosen there
// across cycles (the table chooses its row again among each cycle's rows, and
// none while the stock is missing) and draws it from the candles each cycle
// hands on with its rows. Its
// off switch is a check box that the owner places; the choice persists in the
// settings file under the panel's own key, which older builds ignore.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/chart_series.hpp"
#include "positions/exit_rules.hpp"

class QCheckBox;

namespace gui {

class App;
class CandleChart;

inline constexpr std::string_view kChartToggle = "차트";
inline constexpr std::string_view kChartPickNote =
    "표에서 종목을 고르면 이번 주기의 1분봉 차트가 나옵니다.";
inline constexpr std::string_view kChartNoCandlesNote =
    "이번 주기에 받은 1분봉이 없습니다(감시 후보가 아닌 종목이거나 자료가 불완전합니다).";
// Key of the signal tab's panel.
inline constexpr std::string_view kSignalChartSetting = "signal_chart_visible";

// The exit levels to draw with the chart, asked afresh at every redraw (a
// position's peak and take-profit state move between cycles); absent: none.
using LevelsSource = std::function<std::optional<positions::ExitLevels>()>;

class ChartPanel : public QWidget {
 public:
  // `setting_key` holds the on/off choice (absent: on).
  ChartPanel(App& app, std::string setting_key, QWidget* parent);

  QCheckBox* toggle() const { return toggle_; }
  CandleChart* chart() const { return chart_; }
  bool is_on() const;

  // Each cycle's candles (the side payload of its rows message). While the
  // panel is off it only keeps the latest, to draw at once when switched on.
  void set_snapshot(std::shared_ptr<const app::ChartSnapshot> snapshot);
  const std::shared_ptr<const app::ChartSnapshot>& snapshot() const { return snapshot_; }
  // Hands every later snapshot on to `other` too (another tab's panel).
  void share_with(ChartPanel* other);

  // Follows `code` from now on; a position's exit levels are drawn when
  // `levels` gives them.
  void select(std::string code, std::string name, LevelsSource levels = {});
  // The same with fixed levels.
  void select(std::string code, std::string name, std::optional<positions::ExitLevels> levels);
  const std::string& selected_code() const { return code_; }
  // Draws again (when on), asking for the levels afresh.
  void refresh();

 private:
  void redraw();
  void switch_to(bool on);

  App& app_;
  std::string setting_key_;
  QCheckBox* toggle_ = nullptr;
  CandleChart* chart_ = nullptr;
  std::shared_ptr<const app::ChartSnapshot> snapshot_;
  std::vector<QPointer<ChartPanel>> followers_;
  std::string code_;
  std::string name_;
  LevelsSource levels_;
};

// `table` over `chart` in one splitter: the chart shares the table's place,
// and switched off, the table fills it alone. The table keeps the larger
// share, as a trader scans the rows first.
QWidget* table_over_chart(QWidget* table, ChartPanel* chart, QWidget* parent);

}  // namespace gui
