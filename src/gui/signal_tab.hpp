#pragma once
// The tab "실시간 신호": start and stop of monitoring, the blinking dot, the
// status texts and the candidate table. It owns the window-free monitor,
// whose events reach it as the signals of the window's MonitorHub. The status
// says whether market data is being read: green and blinking while it is,
// red when the server refuses the keys, amber with the data's age when it
// cannot be reached.
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "app/monitor.hpp"
#include "app/signal_row.hpp"
#include "gui/elided_label.hpp"
#include "gui/signal_model.hpp"

class QLabel;
class QPushButton;

namespace gui {

class App;
class ChartPanel;

inline constexpr std::string_view kStartButton = "감시 시작";
inline constexpr std::string_view kStopButton = "감시 중지";
inline constexpr std::string_view kDot = "●";
inline constexpr std::string_view kStatusIdle = "대기 중";
inline constexpr std::string_view kStatusRunning = "감시 중...";
inline constexpr std::string_view kStatusStopped = "중지됨";
inline constexpr std::string_view kTableHint =
    "후보를 더블클릭하면 그 종목으로 [진입 기록]을 남길 수 있습니다(실제로 직접 매수한 뒤에만 "
    "기록하세요).";

inline constexpr std::string_view kGrey = "#666666";
inline constexpr std::string_view kBlinkDim = "#c6e6cb";
inline constexpr std::string_view kUpdateGrey = "#999999";
inline constexpr std::string_view kHintGrey = "#888888";
inline constexpr std::string_view kAmber = "#d48806";
// The age of the last market data while none comes: "12초 전 데이터".
std::string data_age_text(std::optional<std::chrono::seconds> age);

inline constexpr std::string_view kWarningMark = "⚠ ";
inline constexpr std::size_t kWarningLinesShown = 3;
inline constexpr int kBlinkIntervalMs = 600;
inline constexpr int kAgeIntervalMs = 1000;

// What a double-click hands to the entry dialog.
struct EntryRequest {
  std::string code;
  std::string name;
  std::string price;  // the row's price in whole won, bare digits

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
  ElidedLabel* status_label() const { return status_; }
  ElidedLabel* update_label() const { return update_; }
  // Beside the status while market data does not come: how old the last is.
  QLabel* age_label() const { return age_; }
  app::FeedState feed_state() const { return feed_; }
  // Beside it while the monitor runs with the live stream: the stream's
  // word ("실시간 연결됨", or that the monitor reads by requests meanwhile).
  QLabel* stream_label() const { return stream_; }
  // Under the top row, shown only while it holds something: the warning lines
  // of the latest cycle that had any, which the routine update lines would
  // otherwise replace at once. They go once a whole cycle passed without one.
  ElidedLabel* warning_label() const { return warning_; }
  RecordTable* table() const { return table_; }
  SignalModel* model() const { return model_; }
  // The chart under the table; the position tab may share its snapshots.
  ChartPanel* chart_panel() const { return chart_; }
  bool blink_on() const { return _blink_on; }

  // The first selected row (as the table shows them) as an entry request;
  // absent with nothing selected.
  std::optional<EntryRequest> selected_entry() const;

  void _render_rows(const std::vector<app::SignalRow>& rows);

 private:
  void _blink();
  void on_rows(const app::RowsEvent& event);
  void on_feed(const app::FeedEvent& event);
  void on_stream(const app::StreamEvent& event);
  void show_feed();
  void show_age();
  void _on_double_click(const QModelIndex& index);
  std::optional<EntryRequest> entry_of(int source_row) const;
  void set_status(std::string_view text, std::string_view hex);
  void set_dot(std::string_view hex);
  void add_warning(const std::string& line);
  void set_warnings(std::vector<std::string> lines);

  App& app_;
  app::Monitor monitor_;
  bool _blink_on = false;
  // Single-shot, re-armed after each step: one timer per chain keeps a fast
  // stop and start from running two blink chains.
  QTimer blink_timer_;
  QTimer age_timer_;
  app::FeedState feed_ = app::FeedState::reading;
  std::string feed_text_;
  std::optional<base::Instant> last_data_;

  QPushButton* start_button_ = nullptr;
  QPushButton* stop_button_ = nullptr;
  QLabel* dot_ = nullptr;
  ElidedLabel* status_ = nullptr;
  ElidedLabel* update_ = nullptr;
  QLabel* age_ = nullptr;
  QLabel* stream_ = nullptr;
  ElidedLabel* warning_ = nullptr;
  std::vector<std::string> warnings_;
  // The lines shown came before the latest rows message: the next warning
  // replaces them, and the next rows message without one between clears them.
  bool warnings_stale_ = false;
  bool restoring_choice_ = false;  // a cycle's rows re-select the chosen stock
  SignalModel* model_ = nullptr;
  RecordTable* table_ = nullptr;
  ChartPanel* chart_ = nullptr;
};

}  // namespace gui
