/*
 * Lets the user pick a recorded day and settings, replays the day in a separate worker process and
 * shows its answer as a trade table, a chart, totals and pauses. run() starts the worker with a
 * scratch folder, _read_progress moves the bar, and _on_finished reads the result file and ends in
 * _show, _fail or the cancelled notice. process_ marks a run in progress and shown_ holds the
 * result on display; the table, chart, totals and export all depend on shown_, so it must change
 * before they are refreshed.
 */
#include "gui/replay_view.hpp"

#include <QCloseEvent>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "app/day_record.hpp"
#include "base/colors.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/numbers.hpp"
#include "gui/candle_chart.hpp"
#include "gui/guard.hpp"
#include "gui/look.hpp"
#include "gui/record_table.hpp"
#include "gui/replay_charts.hpp"
#include "gui/replay_model.hpp"

namespace gui {
namespace {

constexpr std::string_view kDayLabel = "거래일";
constexpr std::string_view kSettingsLabel = "설정";
constexpr std::string_view kCompareLabel = "비교할 설정";
constexpr std::string_view kNoCompare = "비교하지 않음";
constexpr std::string_view kChooseFile = "파일 선택…";
constexpr std::string_view kUseRecorded = "기록된 설정으로";
constexpr std::string_view kNoComparison = "비교 안 함";
constexpr std::string_view kRunButton = "재생";
constexpr std::string_view kCancelButton = "취소";
constexpr std::string_view kExportButton = "CSV로 저장…";
constexpr std::string_view kCloseButton = "닫기";
constexpr std::string_view kPausesTitle = "서킷 브레이커 정지";
constexpr std::string_view kNoPauses = "정지 없음";
constexpr std::string_view kRecordFilter = "거래일 기록";
constexpr std::string_view kSettingsFilter = "설정 파일";
constexpr std::string_view kCsvFilter = "CSV 파일";
// QProgressBar fills in %p itself; the braces in the texts below are filled by fmt::format.
constexpr std::string_view kProgressFormat = "재생 중… %p%";
constexpr std::string_view kDone = "재생을 마쳤습니다: 거래 {}건.";
constexpr std::string_view kSaved = "재생 결과를 저장했습니다.\n{}";
constexpr std::string_view kNoStart = "재생 프로그램을 시작할 수 없습니다: {}";
constexpr std::string_view kNoAnswer = "재생이 결과 없이 끝났습니다 (종료 코드 {}). {}";
constexpr std::string_view kChartBefore =
    "재생하면 거래마다 1분봉 차트에 매수·매도 지점이 표시됩니다.";
constexpr std::string_view kChartPick = "표에서 거래를 고르면 그 종목의 1분봉 차트가 나옵니다.";
constexpr std::string_view kMuted = "#555555";
constexpr std::string_view kPlain = "#1a1a1a";

// A file that is missing or can't be opened gives an empty text, which _on_finished takes as "no
// answer".
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The last lines of a worker's error output, for a failure it could not say itself.
std::string tail_of(std::string text) {
  constexpr std::size_t kKeep = 400;
  // Counted in bytes: of 1,000 bytes the last 400 stay, with an ellipsis in front.
  if (text.size() > kKeep) text = "…" + text.substr(text.size() - kKeep);
  return text;
}

// A pause without an end is shown as lasting to the market's close.
std::string pause_line(const replay::GatePause& pause) {
  return fmt::format("{} ~ {}  {}", base::format_kst_hms(pause.from),
                     pause.to ? base::format_kst_hms(*pause.to) : std::string("장 끝"),
                     pause.reason);
}

// The values must stand in the order of the kReplayTotalsRows headings. The array takes its size
// from them, so a heading added without a value here would compile and show a blank cell.
std::array<std::string, kReplayTotalsRows.size()> totals_of(const replay::DayResult& result) {
  const replay::DayTotals& t = result.totals;
  return {std::to_string(t.trades),     std::to_string(t.wins),
          std::to_string(t.losses),     std::to_string(t.still_open),
          won_text(t.result_won),       base::_fmt_pct(t.result_pct_of_capital),
          won_text(t.largest_loss_won), std::to_string(t.pauses) + "회"};
}

QPushButton* small_button(std::string_view text, QWidget* parent) {
  auto* button = new QPushButton(qt_text(text), parent);
  // Buttons in a dialog are auto-default unless told otherwise, and Enter could then press one by
  // surprise.
  button->setAutoDefault(false);
  return button;
}

}  // namespace

std::vector<RecordedDay> recorded_days(const std::filesystem::path& folder) {
  std::vector<RecordedDay> days;
  std::error_code ec;
  // A folder that can't be opened gives an empty list; an error on the way ends the loop with the
  // days found so far.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
       it.increment(ec)) {
    const auto& path = it->path();
    if (path.extension() != base::utf8_path(app::kRecordExtension)) continue;
    const std::string stem = base::path_utf8(path.stem());
    // A separate error code, so that a failed check of one entry skips that entry and doesn't end
    // the loop through ec.
    std::error_code kind;
    if (!app::parse_day_text(stem) || !it->is_regular_file(kind)) continue;
    days.push_back({stem, path});
  }
  // Descending by the day text; _fill_days selects the first entry of its list, so this order
  // decides which day is offered.
  std::sort(days.begin(), days.end(),
            [](const RecordedDay& a, const RecordedDay& b) { return a.day > b.day; });
  return days;
}

// Builds the widgets from top to bottom, then connects them, and fills them last, because the
// filling methods use the combo box, labels, table, chart and buttons without null checks.
ReplayView::ReplayView(QWidget* parent, app::Prompter& prompter, ReplayViewOptions options)
    : QDialog(parent), prompter_(prompter), options_(std::move(options)) {
  // Closing deletes the dialog, so it has to be created with new, and a plain pointer kept
  // elsewhere dangles after that.
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(qt_text(kReplayTitle));
  set_background(*this, base::BG);
  resize(1000, 660);
  auto* column = new QVBoxLayout(this);

  auto* choices = new QFormLayout;
  auto* day_row = new QHBoxLayout;
  days_ = new QComboBox(this);
  days_->setMinimumWidth(320);
  auto* day_file = small_button(kChooseFile, this);
  day_row->addWidget(days_, 1);
  day_row->addWidget(day_file);
  day_row->addStretch(1);
  choices->addRow(qt_text(kDayLabel), day_row);
  struct FileRow {
    QHBoxLayout* row;
    QPushButton* choose;
    QPushButton* clear;
  };
  // Takes the member pointer by reference and sets it to the new line edit, so one lambda builds
  // both the settings row and the comparison row. The line is read-only: its text changes through
  // the choose and clear buttons.
  const auto file_row = [this](QLineEdit*& line, std::string_view empty, std::string_view reset) {
    FileRow out{new QHBoxLayout, small_button(kChooseFile, this), small_button(reset, this)};
    line = new QLineEdit(this);
    line->setReadOnly(true);
    line->setPlaceholderText(qt_text(empty));
    out.row->addWidget(line, 1);
    out.row->addWidget(out.choose);
    out.row->addWidget(out.clear);
    return out;
  };
  const FileRow settings_row = file_row(settings_line_, kReplayRecorded, kUseRecorded);
  const FileRow compare_row = file_row(compare_line_, kNoCompare, kNoComparison);
  choices->addRow(qt_text(kSettingsLabel), settings_row.row);
  choices->addRow(qt_text(kCompareLabel), compare_row.row);
  column->addLayout(choices);

  auto* run_row = new QHBoxLayout;
  run_button_ = small_button(kRunButton, this);
  run_button_->setObjectName(QStringLiteral("replayRun"));
  run_button_->setFont(ui_font(10, true));
  cancel_button_ = small_button(kCancelButton, this);
  busy_ = new QProgressBar(this);
  busy_->setRange(0, 100);  // the worker's percent
  busy_->setFormat(qt_text(kProgressFormat));
  busy_->setMinimumWidth(160);
  busy_->setMaximumWidth(200);
  busy_->setTextVisible(true);
  status_ = new QLabel(this);
  status_->setWordWrap(true);
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  run_row->addWidget(run_button_);
  run_row->addWidget(cancel_button_);
  run_row->addWidget(busy_);
  run_row->addWidget(status_, 1);
  column->addLayout(run_row);

  auto* assumptions = new QLabel(qt_text(replay::kFillAssumptions), this);
  assumptions->setWordWrap(true);
  set_text_colour(*assumptions, kMuted);
  column->addWidget(assumptions);
  live_ = new QLabel(this);
  live_->setWordWrap(true);
  gap_ = new QLabel(this);
  gap_->setWordWrap(true);
  set_text_colour(*gap_, kWarningRed);
  gap_->hide();
  summary_ = new QLabel(this);
  set_text_colour(*summary_, kMuted);
  column->addWidget(live_);
  column->addWidget(gap_);
  column->addWidget(summary_);

  // This parent is temporary: the RecordTable made below takes the model over.
  model_ = new ReplayTradeModel(this);
  auto* split = new QSplitter(Qt::Vertical, this);
  table_ = new RecordTable(model_, split);
  table_->setSelectionMode(QAbstractItemView::SingleSelection);
  chart_ = new CandleChart(split);
  chart_->setMinimumHeight(180);
  split->addWidget(table_);
  split->addWidget(chart_);
  split->setSizes({250, 250});  // rows enough to choose from, the chart below
  split->setChildrenCollapsible(false);
  column->addWidget(split, 1);

  // The totals as one row a settings file, the comparison under the first.
  auto* bottom = new QHBoxLayout;
  // One column more than the totals, for the settings title in column 0; total number c therefore
  // stands in column c + 1.
  totals_ = new QTableWidget(2, static_cast<int>(kReplayTotalsRows.size()) + 1, this);
  QStringList headings{qt_text(kSettingsLabel)};
  for (const auto& heading : kReplayTotalsRows) headings << qt_text(heading);
  totals_->setHorizontalHeaderLabels(headings);
  totals_->verticalHeader()->setVisible(false);
  totals_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  totals_->setSelectionMode(QAbstractItemView::NoSelection);
  totals_->setFocusPolicy(Qt::NoFocus);
  totals_->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  totals_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
  compact_rows(*totals_);
  // All cells are made once here, so _show_totals() and total() can use item() without checking
  // for null.
  for (int row = 0; row < 2; ++row)
    for (int c = 0; c < totals_->columnCount(); ++c) {
      auto* item = new QTableWidgetItem;
      item->setTextAlignment(c == 0 ? (Qt::AlignLeft | Qt::AlignVCenter) : Qt::AlignCenter);
      totals_->setItem(row, c, item);
    }
  // Just high enough for the header, two rows and the frame, which is why the vertical scroll bar
  // can be switched off.
  totals_->setFixedHeight(totals_->horizontalHeader()->sizeHint().height() +
                          2 * totals_->verticalHeader()->defaultSectionSize() +
                          2 * totals_->frameWidth());
  totals_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  totals_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The gate's pauses beside them, scrolled when a day has many.
  auto* pauses_column = new QVBoxLayout;
  pauses_column->setSpacing(2);
  pauses_column->addWidget(new QLabel(qt_text(kPausesTitle), this));
  pauses_ = new QPlainTextEdit(this);
  pauses_->setReadOnly(true);
  pauses_->setFont(ui_font(8.5));
  pauses_->setFixedWidth(320);
  // Reads the fixed height set above, so the totals table must be sized before this box.
  pauses_->setFixedHeight(totals_->height() - 18);
  pauses_column->addWidget(pauses_);
  bottom->addWidget(totals_, 1);
  bottom->addLayout(pauses_column);
  column->addLayout(bottom);

  auto* buttons = new QDialogButtonBox(this);
  export_button_ = buttons->addButton(qt_text(kExportButton), QDialogButtonBox::ActionRole);
  export_button_->setAutoDefault(false);
  buttons->addButton(qt_text(kCloseButton), QDialogButtonBox::RejectRole)->setAutoDefault(false);
  column->addWidget(buttons);

  connect(run_button_, &QPushButton::clicked, this, &ReplayView::run);
  connect(cancel_button_, &QPushButton::clicked, this, &ReplayView::cancel);
  connect(export_button_, &QPushButton::clicked, this, &ReplayView::export_csv);
  connect(day_file, &QPushButton::clicked, this, &ReplayView::choose_record_file);
  connect(settings_row.choose, &QPushButton::clicked, this, &ReplayView::choose_settings_file);
  connect(settings_row.clear, &QPushButton::clicked, this, &ReplayView::clear_settings_file);
  connect(compare_row.choose, &QPushButton::clicked, this, &ReplayView::choose_compare_file);
  connect(compare_row.clear, &QPushButton::clicked, this, &ReplayView::clear_compare_file);
  // close() runs closeEvent, which stops a worker still at work.
  connect(buttons, &QDialogButtonBox::rejected, this, &ReplayView::close);
  // The table's constructor has already set its model, so the selection model exists. Setting
  // another model on the table would replace it and lose this connection.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &ReplayView::_show_chart);

  _fill_days();
  _show_totals();
  _show_chart();
  // Comes after _fill_days, since the run button is enabled by the number of days listed.
  _set_running(false);
}

ReplayView::~ReplayView() {
  // Done before the members go: the worker is stopped while its scratch folder object still
  // exists, and no signal reaches a half-destroyed dialog.
  _stop_process();
}

void ReplayView::_fill_days(const std::optional<std::filesystem::path>& chosen) {
  days_->clear();
  // A file picked by hand goes first and is thereby selected. Its full path is both the text and
  // the data, where listed days show the day and keep the path as data.
  if (chosen) days_->addItem(qt_text(base::path_utf8(*chosen)), qt_text(base::path_utf8(*chosen)));
  for (const auto& day : recorded_days(options_.folder))
    if (!chosen || day.file != *chosen)
      days_->addItem(qt_text(day.day), qt_text(base::path_utf8(day.file)));
  if (days_->count() == 0) status_->setText(qt_text(kReplayNoDays));
  days_->setCurrentIndex(0);
}

void ReplayView::choose_record_file() {
  guarded(prompter_, [this] {
    const auto file = prompter_.ask_open_file(
        kReplayTitle, {std::string(kRecordFilter), "*" + std::string(app::kRecordExtension)});
    if (file) _fill_days(*file);
    // The pick may have given an empty list its first entry, which enables the run button; passing
    // running() keeps a run in progress as it is.
    _set_running(running());
  });
}

void ReplayView::choose_settings_file() {
  guarded(prompter_, [this] {
    const auto file =
        prompter_.ask_open_file(kReplayTitle, {std::string(kSettingsFilter), "*.json"});
    // A cancelled dialog keeps the file chosen before.
    if (!file) return;
    settings_file_ = *file;
    settings_line_->setText(qt_text(base::path_utf8(*file)));
  });
}

void ReplayView::choose_compare_file() {
  guarded(prompter_, [this] {
    const auto file =
        prompter_.ask_open_file(kReplayTitle, {std::string(kSettingsFilter), "*.json"});
    if (!file) return;
    compare_file_ = *file;
    compare_line_->setText(qt_text(base::path_utf8(*file)));
  });
}

void ReplayView::clear_settings_file() {
  // Without a file, run() leaves out --settings, and the emptied line shows its placeholder again.
  settings_file_.reset();
  settings_line_->clear();
}

void ReplayView::clear_compare_file() {
  compare_file_.reset();
  compare_line_->clear();
}

void ReplayView::run() {
  // One worker at a time; a call that doesn't come from the button meets the same conditions as
  // one that does.
  if (running() || days_->count() == 0) return;
  guarded(prompter_, [this] {
    const auto temp = std::filesystem::temp_directory_path();
    replay::remove_left_work_folders(temp);
    // Assigning alone would create the new folder before the old object is destroyed; the reset
    // puts the old one's end first.
    scratch_.reset();  // the last run's first
    scratch_ = std::make_unique<replay::WorkFolder>(temp);
    const QString out = qt_text(base::path_utf8(scratch_->path() / "result.json"));
    // The worker gets its option, the path to write the answer to, and the record's path. The path
    // comes from the entry's data, as the visible text may be just the day.
    QStringList args{qt_text(replay::kWorkerOption), out, days_->currentData().toString()};
    if (settings_file_)
      args << QStringLiteral("--settings") << qt_text(base::path_utf8(*settings_file_));
    if (compare_file_)
      args << QStringLiteral("--compare") << qt_text(base::path_utf8(*compare_file_));
    // Cleared for each run, or an earlier cancel would make _on_finished discard this run's
    // answer.
    cancelled_ = false;
    process_ = new QProcess(this);
    // Its progress lines come as they are written; nothing here waits for them.
    process_->setReadChannel(QProcess::StandardOutput);
    // Errors go to a file of their own, so they don't mix with the progress lines; _on_finished
    // quotes its end when no result was written.
    process_->setStandardErrorFile(qt_text(base::path_utf8(scratch_->path() / "errors.txt")));
    connect(process_, &QProcess::readyReadStandardOutput, this, &ReplayView::_read_progress);
    connect(process_, &QProcess::finished, this, &ReplayView::_on_finished);
    connect(process_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
      // A process that failed to start sends no finished signal, so the clean-up happens here.
      // Other errors, such as the crash reported after kill(), are followed by finished and left
      // to _on_finished.
      if (error != QProcess::FailedToStart || !process_) return;
      // Deleted later, not at once, because this runs inside one of the process's own signals.
      process_->deleteLater();
      process_ = nullptr;
      _set_running(false);
      _fail(fmt::format(kNoStart, base::path_utf8(options_.program)));
    });
    busy_->setValue(0);
    _set_running(true);
    status_->setText(qt_text(kReplayRunning));
    set_text_colour(*status_, kPlain);
    // Must stay last: a failed start may be reported from inside start(), which sets process_ to
    // null and leaves the running state. Setting that state afterwards would show a run that
    // doesn't exist.
    process_->start(qt_text(base::path_utf8(options_.program)), args);
  });
}

void ReplayView::_read_progress() {
  if (!process_) return;
  // Takes whole lines; a line that has arrived in part stays in the buffer until its end comes.
  while (process_->canReadLine()) {
    const QByteArray line = process_->readLine().trimmed();
    if (const auto percent =
            replay::worker_progress(std::string_view(line.constData(), line.size())))
      busy_->setValue(std::max(busy_->value(), *percent));
  }
}

void ReplayView::cancel() {
  if (!running()) return;
  // Set before the kill, since _on_finished tells a cancelled run from a failed one by this flag.
  // The dialog stays in its running state until that signal comes.
  cancelled_ = true;
  process_->kill();
}

void ReplayView::_on_finished(int exit_code, QProcess::ExitStatus) {
  if (!process_) return;
  // Takes the lines still in the buffer, and has to come before process_ is cleared, because
  // _read_progress returns at once without it.
  _read_progress();
  process_->deleteLater();
  process_ = nullptr;
  _set_running(false);
  // A cancelled run's result file isn't read, even if it was already complete. The result shown
  // before stays on screen, unlike after a failure.
  if (cancelled_) {
    status_->setText(qt_text(kReplayCancelled));
    set_text_colour(*status_, kPlain);
    emit replay_finished(false);
    return;
  }
  try {
    const std::filesystem::path& dir = scratch_->path();
    const std::string text = read_text(dir / "result.json");
    // An empty or missing result file is what counts as no answer; the exit code is just quoted in
    // the message and decides nothing.
    if (text.empty())
      return _fail(fmt::format(kNoAnswer, exit_code, tail_of(read_text(dir / "errors.txt"))));
    const base::Json answer = base::parse_json(text);
    // A worker that could name its own failure writes it as "error", and that text is shown
    // instead of a run.
    if (const auto error = answer.find("error"); error != answer.end() && error->is_string())
      return _fail(error->get<std::string>());
    _show(replay::run_of_json(answer.at("run")));
  } catch (const std::exception& e) {
    _fail(e.what());
  }
}

void ReplayView::_fail(const std::string& text) {
  // Emptied first, because _show_chart, _show_totals and _set_running read it: the chart falls
  // back to its hint, the totals go blank and the export button is disabled.
  shown_.reset();
  model_->set_trades({});
  _show_chart();
  live_->clear();
  _show_gaps({});
  summary_->clear();
  _show_totals();
  status_->setText(qt_text(text));
  set_text_colour(*status_, kWarningRed);
  _set_running(running());
  emit replay_finished(false);
}

void ReplayView::_show(replay::DayRun run) {
  // Refers into run, so it must not be used after run is moved into shown_ below.
  const replay::DayResult& result = run.result;
  // The model gets a copy in the same order as the run's trades, so a model row is also the index
  // of its trade in shown_.
  model_->set_trades(result.trades);
  live_->setText(run.live ? qt_text(replay::live_match_text(*run.live, result.gaps)) : QString());
  // Red needs a live comparison that is not exact; without one the label is empty and its colour
  // plain.
  set_text_colour(*live_, run.live && !run.live->exact() ? kWarningRed : kPlain);
  _show_gaps(result.gaps);
  summary_->setText(qt_text(
      fmt::format("{}  ·  설정: {}  ·  감시 주기 {}회, 보유 감시 {}회, 기록 {}개", run.file_name,
                  run.settings_title, result.cycles, result.passes, result.frames)));
  if (result.cut) {
    status_->setText(qt_text(fmt::format("{}.", replay::kCutNotice)));
    set_text_colour(*status_, kWarningRed);
  } else {
    status_->setText(qt_text(fmt::format(kDone, result.totals.trades)));
    set_text_colour(*status_, kPlain);
  }
  // Has to be set before a row is selected: the selection signal calls _show_chart, which would
  // otherwise draw from the previous run.
  shown_ = std::move(run);
  _show_totals();
  // Row 0 as the table is sorted now, which need not be the day's first trade.
  if (table_->row_count() > 0) table_->selectRow(0);
  // Needed for a run without trades, where no row is selected and no signal refreshes the chart.
  _show_chart();
  _set_running(false);
  emit replay_finished(true);
}

void ReplayView::_show_gaps(const std::vector<app::RecordGap>& gaps) {
  gap_->setText(qt_text(replay::gaps_text(gaps)));
  gap_->setVisible(!gaps.empty());
}

void ReplayView::_show_totals() {
  const auto fill = [this](int row, const replay::DayResult* result, const std::string& title) {
    totals_->item(row, 0)->setText(qt_text(title));
    // Without a result the array is value-initialised to empty strings, which blanks the row.
    const auto values = result ? totals_of(*result) : decltype(totals_of(*result)){};
    for (std::size_t c = 0; c < values.size(); ++c)
      totals_->item(row, static_cast<int>(c) + 1)->setText(qt_text(values[c]));
  };
  const replay::DayRun* run = shown_ ? &*shown_ : nullptr;
  fill(0, run ? &run->result : nullptr, run ? run->settings_title : std::string());
  fill(1, run && run->compared ? &*run->compared : nullptr,
       run ? run->compare_title : std::string());
  totals_->setRowHidden(1, !(run && run->compared));
  std::string lines;
  if (run) {
    for (const auto& pause : run->result.pauses) lines += pause_line(pause) + "\n";
    // The comparison's pauses follow under its title, and the section is left out when it has
    // none.
    if (run->compared && !run->compared->pauses.empty()) {
      lines += fmt::format("\n{}:\n", run->compare_title);
      for (const auto& pause : run->compared->pauses) lines += pause_line(pause) + "\n";
    }
    // Stands for a run without pauses; before the first run and after a failure the box stays
    // empty instead.
    if (lines.empty()) lines = kNoPauses;
  }
  while (!lines.empty() && lines.back() == '\n') lines.pop_back();
  pauses_->setPlainText(qt_text(lines));
}

void ReplayView::_show_chart() {
  const auto rows = table_->selected_source_rows();
  if (!shown_ || rows.empty()) {
    // The marks are set apart from the candles, so they are cleared too, or the last trade's would
    // remain.
    chart_->set_marks({});
    chart_->show_series(nullptr, nullptr, {}, qt_text(shown_ ? kChartPick : kChartBefore));
    return;
  }
  // The table selects single rows, so the first is the one chosen. It is a model row, which makes
  // it the right index into the run however the view is sorted.
  show_trade_chart(*chart_, *shown_, static_cast<std::size_t>(rows.front()));
}

QString ReplayView::total(int row, int column) const {
  // The arguments are turned round, as the table holds one settings file a row: total(4, 0) reads
  // row 0, column 5, the won result of the run's first settings.
  return totals_->item(column, row + 1)->text();
}

void ReplayView::export_csv() {
  if (!shown_) return;
  guarded(prompter_, [this] {
    // A record named "day.abc" suggests "거래일재생_day.csv".
    const std::string stem = base::path_utf8(base::utf8_path(shown_->file_name).stem());
    auto path = prompter_.ask_save_file(kReplayTitle, "거래일재생_" + stem + ".csv",
                                        {std::string(kCsvFilter), "*.csv"});
    if (!path) return;
    // A typed "result" becomes "result.csv"; a name with another extension is kept as typed.
    if (!path->has_extension()) path->replace_extension(".csv");
    // Writes the run's main result; the compared one is not exported.
    base::write_file_atomically(*path, replay::trades_csv(shown_->result));
    prompter_.show_information(kReplayTitle, fmt::format(kSaved, base::path_utf8(*path)));
  });
}

// Reads days_ and shown_ to set the buttons, so it must be called again after either changes, not
// just when a run starts or ends.
void ReplayView::_set_running(bool on) {
  run_button_->setEnabled(!on && days_->count() > 0);
  cancel_button_->setEnabled(on);
  busy_->setVisible(on);
  export_button_->setEnabled(!on && shown_.has_value());
}

void ReplayView::_stop_process() {
  if (!process_) return;
  QProcess* process = process_;
  // Cleared and disconnected before the kill, because waitForFinished can emit finished from
  // inside the wait, and _on_finished would then update a dialog that is closing.
  process_ = nullptr;  // its finished signal is nobody's now
  process->disconnect(this);
  process->kill();
  // Waits up to three seconds for the process to end. The object itself is a child of the dialog
  // and is deleted with it.
  process->waitForFinished(3000);
}

void ReplayView::closeEvent(QCloseEvent* event) {
  // The destructor stops the process again, which does nothing once process_ is null.
  _stop_process();
  event->accept();
}

}  // namespace gui
