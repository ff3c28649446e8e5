/*
 * Starts and stops the monitor and shows what it reports. Events arrive as MonitorHub signals:
 * feed states drive the status text, dot and age, rows go to the table and the chart, and warnings
 * gather in a label of their own. A single-shot timer, re-armed by each step, blinks the dot, and
 * a repeating one refreshes the age of the data. The feed and stream handlers ask whether the
 * monitor still runs before they draw, because an event can arrive after a stop.
 */
#include "gui/signal_tab.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/colors.hpp"
#include "base/numbers.hpp"
#include "gui/app_window.hpp"
#include "gui/chart_panel.hpp"
#include "gui/elided_label.hpp"
#include "gui/guard.hpp"
#include "gui/look.hpp"
#include "gui/monitor_hub.hpp"
#include "gui/position_tab.hpp"

namespace gui {
namespace {

constexpr double kDotPoints = 11;

}  // namespace

// An age below zero, as after the clock was set back, is shown as 0, so -3 seconds reads "0초 전
// 데이터".
std::string data_age_text(std::optional<std::chrono::seconds> age) {
  if (!age) return "받은 데이터 없음";
  return fmt::format("{}초 전 데이터", std::max<long long>(0, age->count()));
}

SignalTab::SignalTab(App& app, QWidget* parent)
    : QWidget(parent),
      app_(app),
      monitor_(app.settings(), app.clock(), app.kakao_send(), app.event_sink()) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->setSpacing(0);
  start_button_ = new QPushButton(qt_text(kStartButton), this);
  stop_button_ = new QPushButton(qt_text(kStopButton), this);
  // Exactly one of the two buttons is enabled at a time; start and stop swap them.
  stop_button_->setEnabled(false);
  dot_ = new QLabel(qt_text(kDot), this);
  dot_->setFont(ui_font(kDotPoints, true));
  status_ = new ElidedLabel(this);
  age_ = new QLabel(this);
  set_text_colour(*age_, kAmber);
  age_->hide();
  stream_ = new QLabel(this);
  stream_->hide();
  update_ = new ElidedLabel(this);
  set_text_colour(*update_, kUpdateGrey);
  top->addWidget(start_button_);
  top->addSpacing(6);
  top->addWidget(stop_button_);
  top->addSpacing(12);
  top->addWidget(dot_);
  top->addSpacing(4);
  top->addWidget(status_);
  top->addSpacing(6);
  top->addWidget(age_);
  top->addSpacing(6);
  top->addWidget(stream_);
  top->addSpacing(12);
  // The only stretched item of the row, so the update line takes the width the others leave.
  top->addWidget(update_, 1);
  // Built before the table it belongs under, because its toggle button sits in this top row.
  chart_ = new ChartPanel(app_, std::string(kSignalChartSetting), this);
  top->addWidget(chart_->toggle());
  column->addLayout(top);
  column->addSpacing(8);
  warning_ = new ElidedLabel(this);
  set_text_colour(*warning_, kWarningRed);
  warning_->hide();
  column->addWidget(warning_);
  set_dot(kGrey);
  set_status(kStatusIdle, kGrey);

  model_ = new SignalModel(this);
  table_ = new RecordTable(model_, this);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  column->addWidget(table_over_chart(table_, chart_, this), 1);

  auto* hint = new QLabel(qt_text(kTableHint), this);
  set_text_colour(*hint, kHintGrey);
  column->addSpacing(6);
  column->addWidget(hint);

  connect(start_button_, &QPushButton::clicked, this, [this] { start(); });
  connect(stop_button_, &QPushButton::clicked, this, [this] { stop(); });
  connect(table_, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { _on_double_click(index); });
  // Only a choice moves the chart, not the re-selection of the chosen row after a cycle's rows.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (restoring_choice_) return;  // the chart already follows that stock
    if (const auto chosen = selected_entry())
      // A stock held is drawn with its position's exit levels.
      chart_->select(chosen->code, chosen->name, [&app = app_, code = chosen->code] {
        return open_position_levels(
            app, [&code](const positions::Position& p) { return p.code == code; });
      });
  });

  blink_timer_.setSingleShot(true);
  blink_timer_.setInterval(kBlinkIntervalMs);
  connect(&blink_timer_, &QTimer::timeout, this, [this] { _blink(); });
  age_timer_.setInterval(kAgeIntervalMs);
  connect(&age_timer_, &QTimer::timeout, this, [this] { show_age(); });

  // The app must have its hub before it builds this tab, since the pointer is dereferenced here.
  MonitorHub& hub = *app_.monitor_hub();
  connect(&hub, &MonitorHub::status_line, this,
          [this](const app::StatusEvent& e) { update_->set_full_text(qt_text(e.text)); });
  connect(&hub, &MonitorHub::warning_line, this, [this](const app::WarningEvent& e) {
    update_->set_full_text(qt_text(e.text));
    add_warning(e.text);
  });
  connect(&hub, &MonitorHub::rows_arrived, this,
          [this](const app::RowsEvent& e) { guarded(app_.prompter(), [&] { on_rows(e); }); });
  connect(&hub, &MonitorHub::feed_changed, this, [this](const app::FeedEvent& e) { on_feed(e); });
  connect(&hub, &MonitorHub::stream_changed, this,
          [this](const app::StreamEvent& e) { on_stream(e); });
}

// Stops the monitor while the labels and timers still exist. The display needs no reset as in
// stop(), since it goes too.
SignalTab::~SignalTab() {
  monitor_.stop();
}

// Does nothing while a run is on. A refused start leaves the buttons and status as they were and
// shows the monitor's warning if it gave one. After a successful one the tab assumes that data is
// being read, until a feed event says otherwise.
void SignalTab::start() {
  guarded(app_.prompter(), [this] {
    if (monitor_.is_running()) return;
    const app::StartResult result = monitor_.start();
    if (!result.started) {
      if (result.warning) app_.prompter().show_warning(result.warning->title, result.warning->text);
      return;
    }
    start_button_->setEnabled(false);
    stop_button_->setEnabled(true);
    set_warnings({});  // those of an earlier run no longer hold
    feed_ = app::FeedState::reading;
    feed_text_.clear();
    show_feed();
  });
}

// The monitor stops first, since on_feed, on_stream and _blink ask whether it runs before they
// touch the display. The table's rows and the warning lines are left on screen.
void SignalTab::stop() {
  monitor_.stop();
  blink_timer_.stop();
  start_button_->setEnabled(true);
  stop_button_->setEnabled(false);
  age_timer_.stop();
  age_->hide();
  stream_->hide();
  set_status(kStatusStopped, kGrey);
  update_->clear_text();
  set_dot(kGrey);
}

// The event is stored even when nothing is drawn. Reading after reading is not drawn again:
// show_feed would restart the blink with the dot lit, and frequent events would keep it from ever
// going dim. The other states are drawn each time, because their text and age may have changed.
void SignalTab::on_feed(const app::FeedEvent& event) {
  const bool was_reading = feed_ == app::FeedState::reading;
  feed_ = event.state;
  feed_text_ = event.text;
  last_data_ = event.last_data;
  // A cycle that ends after a stop leaves the stopped state as it is.
  if (monitor_.is_running() && (!was_reading || feed_ != app::FeedState::reading)) show_feed();
}

void SignalTab::on_stream(const app::StreamEvent& event) {
  if (!monitor_.is_running()) return;  // a run's last word after its stop
  stream_->setText(qt_text(event.word));
  set_text_colour(*stream_, event.live ? base::ACCENT : kAmber);
  stream_->show();
  if (!event.detail.empty()) add_warning(event.detail);
}

void SignalTab::show_feed() {
  if (feed_ == app::FeedState::reading) {
    age_timer_.stop();
    age_->hide();
    set_status(kStatusRunning, base::ACCENT);
    // _blink flips the flag before it colours the dot, so clearing it here makes the first step
    // the lit one. The same call arms the timer for the next step.
    _blink_on = false;
    _blink();
    return;
  }
  // Nothing is being read: no green and no blinking, whatever state the
  // monitor is in, and the age of what was last read.
  blink_timer_.stop();
  const std::string_view hex = feed_ == app::FeedState::auth_refused ? base::DANGER : kAmber;
  set_status(feed_text_, hex);
  set_dot(hex);
  set_text_colour(*age_, hex);
  // Filled in before the label appears, since the repeating timer first fires after a full
  // interval of one second.
  show_age();
  age_->show();
  age_timer_.start();
}

void SignalTab::show_age() {
  std::optional<std::chrono::seconds> age;
  if (last_data_) {
    // The app's clock may be empty; the system time then stands in. The age is rounded down, so
    // 12.9 seconds count as 12.
    const base::Instant now = app_.clock() ? app_.clock()() : base::system_now();
    age = std::chrono::floor<std::chrono::seconds>(now - *last_data_);
  }
  age_->setText(qt_text(data_age_text(age)));
}

void SignalTab::_blink() {
  if (!monitor_.is_running() || feed_ != app::FeedState::reading) return;  // the chain ends
  _blink_on = !_blink_on;
  set_dot(_blink_on ? base::ACCENT : kBlinkDim);
  blink_timer_.start();  // restarting the one timer: never a second chain
}

// warnings_stale_ marks the border between cycles. Say a warning comes and then rows: the line
// stays and the flag is set. If another warning follows, add_warning starts a new list and clears
// the flag; if the next rows come first, they find the flag still set and empty the label.
void SignalTab::on_rows(const app::RowsEvent& event) {
  if (warnings_stale_) set_warnings({});  // a whole cycle without a warning
  warnings_stale_ = true;
  _render_rows(event.rows);
  chart_->set_snapshot(event.charts);
}

void SignalTab::add_warning(const std::string& line) {
  std::vector<std::string> lines = warnings_stale_ ? std::vector<std::string>{} : warnings_;
  warnings_stale_ = false;
  // A cycle that fails before its rows repeats its line every cycle: once is enough.
  if (std::ranges::find(lines, line) == lines.end()) lines.push_back(line);
  // Each call adds at most one line, so dropping one is enough to keep the limit of three: A, B, C
  // and then D leaves B, C, D.
  if (lines.size() > kWarningLinesShown) lines.erase(lines.begin());
  set_warnings(std::move(lines));
}

// Each change of the list goes through here, which keeps the label's text and visibility in step
// with warnings_.
void SignalTab::set_warnings(std::vector<std::string> lines) {
  warnings_ = std::move(lines);
  QStringList shown;
  for (const auto& line : warnings_) shown << qt_text(kWarningMark) + qt_text(line);
  warning_->set_full_text(shown.join(QLatin1Char('\n')));
  warning_->setVisible(!warnings_.empty());
}

void SignalTab::_render_rows(const std::vector<app::SignalRow>& rows) {
  // The rows come in a new order each cycle; the stock the trader chose stays
  // chosen wherever its row goes, so the table shows what the chart draws.
  const std::string chosen = chart_->selected_code();
  // The model's reset empties the view's selection, so the choice was taken from the chart, which
  // keeps its stock when nothing is selected.
  model_->set_rows(rows);
  if (chosen.empty()) return;
  // The selection handler runs inside select_key, on this same thread, so the flag need only span
  // that call. Without it the chart would select its stock anew after each cycle.
  restoring_choice_ = true;
  table_->select_key(chosen);
  restoring_choice_ = false;
}

// source_row counts the model's rows, not the sorted order on screen, so callers translate first.
// A row out of range, such as -1, gives nothing. The price becomes a whole number without
// separators: 70500.0 is passed on as "70500".
std::optional<EntryRequest> SignalTab::entry_of(int source_row) const {
  const auto& rows = model_->rows();
  if (source_row < 0 || source_row >= static_cast<int>(rows.size())) return std::nullopt;
  const app::SignalRow& row = rows[static_cast<std::size_t>(source_row)];
  return EntryRequest{row.code, row.name, std::to_string(base::round_half_even(row.price))};
}

std::optional<EntryRequest> SignalTab::selected_entry() const {
  const auto selected = table_->selected_source_rows();
  if (selected.empty()) return std::nullopt;
  return entry_of(selected.front());
}

void SignalTab::_on_double_click(const QModelIndex& index) {
  guarded(app_.prompter(), [&] {
    // The index comes from the view, where a header click may have reordered the rows; source_row
    // turns it into the model's row.
    const auto entry = entry_of(table_->source_row(index.row()));
    if (!entry) return;
    if (auto* positions = app_.position_tab())
      positions->open_entry_dialog(entry->code, entry->name, entry->price);
  });
}

void SignalTab::set_status(std::string_view text, std::string_view hex) {
  status_->set_full_text(qt_text(text));
  set_text_colour(*status_, hex);
}

void SignalTab::set_dot(std::string_view hex) {
  set_text_colour(*dot_, hex);
}

}  // namespace gui
