#pragma once
// The tab "실시간 신호": start and stop of monitoring, the blinking dot, the
// status texts and the candidate table. It owns the window-free monitor and
// drains its queue on the window thread.
#include <QTimer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/monitor.hpp"
#include "app/signal_row.hpp"

class QLabel;
class QPushButton;
class QTableWidget;

namespace gui {

class App;
class ChartPanel;

inline constexpr std::string_view kStartButton = "감시 시작";
inline constexpr std::string_view kStopButton = "감시 중지";
inline constexpr std::string_view kDot = "●";
inline constexpr std::string_view kStatusIdle = "대기 중";
inline constexpr std::string_view kStatusRunning = "감시 중...";
inline constexpr std::string_view kStatusStopped = "중지됨";
inline constexpr std::string_view kAlertTitle = "신호 발생";
inline constexpr std::string_view kTableHint =
    "후보를 더블클릭하면 그 종목으로 [진입 기록]을 남길 수 있습니다(실제로 직접 매수한 뒤에만 "
    "기록하세요).";

inline constexpr std::string_view kGrey = "#666666";
inline constexpr std::string_view kBlinkDim = "#c6e6cb";
inline constexpr std::string_view kUpdateGrey = "#999999";
inline constexpr std::string_view kHintGrey = "#888888";
inline constexpr std::string_view kSignalHighlight = "#fff3cd";

inline constexpr std::string_view kWarningMark = "⚠ ";
inline constexpr std::size_t kWarningLinesShown = 3;
inline constexpr int kDrainIntervalMs = 200;
inline constexpr int kBlinkIntervalMs = 600;

// What a double-click hands to the entry dialog.
struct EntryRequest {
  std::string code;
  std::string name;
  std::string price;  // the table's price without thousands separators

  bool operator==(const EntryRequest&) const = default;
};

class SignalTab : public QWidget {
 public:
  SignalTab(App& app, QWidget* parent);
  ~SignalTab() override;

  void start();
  void stop();
  bool is_running() const { return monitor_.is_running(); }

  app::Monitor& monitor() { return monitor_; }

  QPushButton* start_button() const { return start_button_; }
  QPushButton* stop_button() const { return stop_button_; }
  QLabel* dot() const { return dot_; }
  QLabel* status_label() const { return status_; }
  QLabel* update_label() const { return update_; }
  // Under the top row, shown only while it holds something: the warning lines
  // of the latest cycle that had any, which the routine update lines would
  // otherwise replace at once. They go once a whole cycle passed without one.
  QLabel* warning_label() const { return warning_; }
  QTableWidget* table() const { return table_; }
  // The chart under the table; the position tab may share its snapshots.
  ChartPanel* chart_panel() const { return chart_; }
  bool blink_on() const { return _blink_on; }

  // The first selected row as an entry request; absent with nothing selected.
  std::optional<EntryRequest> selected_entry() const;

  void _render_rows(const std::vector<app::SignalRow>& rows);

 private:
  void _blink();
  void _drain_queue();
  void _handle(const app::MonitorEvent& event);
  void _on_double_click();
  void set_status(std::string_view text, std::string_view hex);
  void set_dot(std::string_view hex);
  void add_warning(const std::string& line);
  void set_warnings(std::vector<std::string> lines);

  App& app_;
  app::Monitor monitor_;
  bool _blink_on = false;
  // Single-shot timers re-armed after each step: a modal alert box runs a
  // nested event loop, and a repeating drain would re-enter itself there and
  // show alerts out of order. One timer per chain also keeps a fast stop and
  // start from running two blink chains.
  QTimer drain_timer_;
  QTimer blink_timer_;

  QPushButton* start_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QLabel* dot_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* update_ = nullptr;
  QLabel* warning_ = nullptr;
  std::vector<std::string> warnings_;
  // The lines shown came before the latest rows message: the next warning
  // replaces them, and the next rows message without one between clears them.
  bool warnings_stale_ = false;
  bool restoring_choice_ = false;  // a cycle's rows re-select the chosen stock
  QTableWidget* table_ = nullptr;
  ChartPanel* chart_ = nullptr;
};

}  // namespace gui
