#pragma once
// The tab "내 포지션": the open positions with the state of their exit rules
// and a one-line summary of the risk gate. It opens the entry dialog (from the
// signal table) and the exit dialog (from its own table). It keeps no record
// of its own: every refresh and double-click reads the store afresh; only the
// last exit alert per position in this run is remembered, so that the exit
// dialog offers its price and share and a confirmed take-profit can be marked
// as done. Window thread only.
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/exit_prefill.hpp"
#include "app/monitor_events.hpp"
#include "app/prompter.hpp"
#include "base/json.hpp"
#include "gui/position_model.hpp"
#include "positions/exit_action.hpp"
#include "positions/exit_rules.hpp"
#include "risk/risk_gate.hpp"

class QLabel;
class QPushButton;
class QModelIndex;

namespace gui {

class App;
class ChartPanel;
class EntryRecordDialog;
class ExitConfirmDialog;

inline constexpr std::string_view kRefreshButton = "새로고침";
inline constexpr std::string_view kPositionHint =
    "청산 알림을 받고 실제로 정리하신 뒤, 여기서 더블클릭 → 청산 확인해주세요.";
inline constexpr std::string_view kRiskGrey = "#666666";

// Shared by both dialogs (their save failure box is titled kSaveFailedTitle).
inline constexpr std::string_view kInputErrorTitle = "입력 오류";
// "포지션 파일에 저장하지 못했습니다. 입력한 내용은 그대로 있습니다.\n{reason}"
std::string save_failed_text(std::string_view reason);

// The number typed into an entry, read as every entry of the window reads one
// (base::parse_typed_number: "16,770" is 16770, "1,5" is refused). Held as a
// decimal, as the dialogs record what is typed.
std::optional<base::Json> typed_number(const QString& text);

// Places a dialog window over the middle of `parent`'s window, as a modal box
// would be, also where no window manager places it.
void centre_over(QWidget& dialog, const QWidget* parent);

// Key of the position tab's chart panel.
inline constexpr std::string_view kPositionChartSetting = "position_chart_visible";

// The exit levels of the first open position that `matches`, read afresh from
// the store under the live settings; absent when none matches or its levels
// cannot be computed. Records that do not read are passed over.
std::optional<positions::ExitLevels> open_position_levels(
    App& app, const std::function<bool(const positions::Position&)>& matches);

class PositionTab : public QWidget {
 public:
  PositionTab(App& app, QWidget* parent);

  // Rebuilds the table and the risk line from the store.
  void refresh();
  // An exit alert: its action and price are what the exit dialog offers for
  // that position from now on (app::exit_alert_seen).
  void on_exit_alert(const app::AlertEvent& alert);
  // An exit signal for `position_id`: refreshes; one without an action
  // leaves nothing to offer.
  void on_exit_signal(const std::string& position_id,
                      const std::optional<positions::ExitAction>& action);
  // The entry record dialog for a candidate double-clicked in the signal tab;
  // `price` is the suggested price as bare digits.
  EntryRecordDialog* open_entry_dialog(const std::string& code, const std::string& name,
                                       const std::string& price);
  // The exit dialog for the open position `position_id`, read afresh; null
  // (nothing opened) when it is no longer open.
  ExitConfirmDialog* open_exit_dialog(const std::string& position_id);

  QPushButton* refresh_button() const { return refresh_button_; }
  QLabel* risk_label() const { return risk_; }
  RecordTable* table() const { return table_; }
  PositionModel* model() const { return model_; }
  // The chart under the table: the chosen position's candles and exit levels.
  ChartPanel* chart_panel() const { return chart_; }
  // The position id of table row `row` (as the table shows them).
  std::string row_id(int row) const;

 protected:
  // Opening the tab reads the store afresh, so that an entry just recorded
  // from the signal tab is there, as the box after its saving says.
  void showEvent(QShowEvent* event) override;

 private:
  void _on_double_click(const QModelIndex& index);
  void show_chosen_position();
  void fill_table();
  void show_risk_line();
  void show_gate(const risk::RiskGate& gate);
  void set_risk_text(const std::string& text, std::string_view hex);

  App& app_;
  // Position id -> its last exit alert, until a confirmation used it.
  std::map<std::string, app::ExitAlertSeen> last_alert_;
  QPushButton* refresh_button_ = nullptr;
  QLabel* risk_ = nullptr;
  PositionModel* model_ = nullptr;
  RecordTable* table_ = nullptr;
  // The position last chosen in the table: chosen again after each refresh.
  std::string chosen_id_;
  bool restoring_choice_ = false;
  ChartPanel* chart_ = nullptr;
};

}  // namespace gui
