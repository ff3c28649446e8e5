#pragma once
// The window "거래일 재생": a recorded day of the record folder (newest
// first) or any record file, the recorded settings or a settings file, and
// optionally a second file to compare; the replay runs in a process of its
// own (the window program started again as the replay's worker), so the
// window never waits for it and a cancel ends it at once. Shown: the fill
// assumptions, whether the day's own settings give the live alerts again,
// where the record lacks frames the recorder dropped, the simulated trades (with the chosen one's
// chart: its candles, buy and sales), the day's totals (side by side with the comparison) and the
// gate's pauses; the trades export as the console program's CSV.
//
// Window thread only; the view deletes itself when closed.
#include <QDialog>
#include <QProcess>
#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/prompter.hpp"
#include "replay/replay_run.hpp"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;

namespace gui {

class CandleChart;
class RecordTable;
class ReplayTradeModel;

inline constexpr std::string_view kReplayTitle = "거래일 재생";
inline constexpr std::string_view kReplayRecorded = "기록된 설정";
inline constexpr std::string_view kReplayRunning = "재생하는 중입니다…";
inline constexpr std::string_view kReplayCancelled = "재생을 취소했습니다.";
inline constexpr std::string_view kReplayNoDays =
    "거래일 기록이 없습니다. 감시를 켜 두면 그날의 기록이 쌓입니다.";

// The labels of the totals' rows, in order.
inline constexpr std::array<std::string_view, 8> kReplayTotalsRows{
    "거래", "수익", "손실", "미청산", "손익", "손익(자본 대비)", "최대 손실", "서킷 브레이커 정지"};

struct RecordedDay {
  std::string day;  // "2026-03-25"
  std::filesystem::path file;
};
// The day records in `folder`, newest first; other files are left out.
std::vector<RecordedDay> recorded_days(const std::filesystem::path& folder);

struct ReplayViewOptions {
  std::filesystem::path program;  // the window program, run as the replay's worker
  std::filesystem::path folder;   // the record folder
};

class ReplayView : public QDialog {
  Q_OBJECT

 public:
  ReplayView(QWidget* parent, app::Prompter& prompter, ReplayViewOptions options);
  ~ReplayView() override;

  // Starts the replay of the chosen day with the chosen settings; nothing
  // while one runs.
  void run();
  // Ends a replay that runs (its result is not shown).
  void cancel();
  // Asks where, then writes the shown replay's CSV.
  void export_csv();
  // The record file and the settings files to use.
  void choose_record_file();
  void choose_settings_file();
  void choose_compare_file();
  void clear_settings_file();
  void clear_compare_file();

  bool running() const { return process_ != nullptr; }
  const std::optional<replay::DayRun>& shown() const { return shown_; }
  QComboBox* days() const { return days_; }
  RecordTable* table() const { return table_; }
  ReplayTradeModel* trades() const { return model_; }
  // The chart of the trade chosen in the table.
  CandleChart* chart() const { return chart_; }
  QLabel* status() const { return status_; }
  QLabel* live_line() const { return live_; }
  // What the record lacks (its gaps); empty and hidden for a whole record.
  QLabel* gap_line() const { return gap_; }
  QLabel* summary() const { return summary_; }
  QPlainTextEdit* pauses() const { return pauses_; }
  QPushButton* run_button() const { return run_button_; }
  QPushButton* cancel_button() const { return cancel_button_; }
  QPushButton* export_button() const { return export_button_; }
  // How far the replay under way is ("재생 중… 43%"); shown while it runs.
  QProgressBar* progress_bar() const { return busy_; }
  // The total `row` (of kReplayTotalsRows) of the settings `column` (0: the
  // first, 1: the comparison); at row -1 the settings' title.
  QString total(int row, int column) const;

 signals:
  // A replay ended: shown, failed (the status says why) or cancelled.
  void replay_finished(bool shown);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void _fill_days(const std::optional<std::filesystem::path>& chosen = std::nullopt);
  void _on_finished(int exit_code, QProcess::ExitStatus status);
  void _read_progress();
  void _fail(const std::string& text);
  void _show(replay::DayRun run);
  void _show_gaps(const std::vector<app::RecordGap>& gaps);
  void _show_totals();
  void _show_chart();
  void _set_running(bool on);
  void _stop_process();

  app::Prompter& prompter_;
  ReplayViewOptions options_;
  std::optional<std::filesystem::path> settings_file_, compare_file_;
  std::optional<replay::DayRun> shown_;
  QProcess* process_ = nullptr;
  // The run's result and the worker's own folders, in the temporary folder;
  // locked while the window has it, so a window that ended abruptly leaves
  // one that a later run clears.
  std::unique_ptr<replay::WorkFolder> scratch_;
  bool cancelled_ = false;

  QComboBox* days_ = nullptr;
  QLineEdit* settings_line_ = nullptr;
  QLineEdit* compare_line_ = nullptr;
  QPushButton* run_button_ = nullptr;
  QPushButton* cancel_button_ = nullptr;
  QPushButton* export_button_ = nullptr;
  QProgressBar* busy_ = nullptr;
  QLabel* status_ = nullptr;
  QLabel* live_ = nullptr;
  QLabel* gap_ = nullptr;
  QLabel* summary_ = nullptr;
  QPlainTextEdit* pauses_ = nullptr;
  QTableWidget* totals_ = nullptr;  // a row a settings file, a column a total
  RecordTable* table_ = nullptr;
  ReplayTradeModel* model_ = nullptr;
  CandleChart* chart_ = nullptr;
};

}  // namespace gui
