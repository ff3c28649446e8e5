#include "gui/position_tab.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <filesystem>

#include <fmt/format.h>

#include "app/monitor.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/numbers.hpp"
#include "gui/app_window.hpp"
#include "gui/chart_panel.hpp"
#include "gui/entry_record_dialog.hpp"
#include "gui/exit_confirm_dialog.hpp"
#include "gui/guard.hpp"
#include "gui/look.hpp"
#include "gui/monitor_hub.hpp"
#include "gui/signal_tab.hpp"
#include "positions/store.hpp"

namespace gui {
namespace {

constexpr int kVisibleRows = 10;
constexpr int kRowsBesideChart = 4;
constexpr std::string_view kRiskLine = "연속손절 {}회 / 오늘 손익 {} — {}";
// The store lists an unreadable file as empty; an empty table and "정상" over
// a file of losses would mislead, so the line says what happened instead.
constexpr std::string_view kFileUnreadable =
    "포지션 파일을 읽을 수 없어 포지션과 손익을 표시하지 못했습니다. 내용은 {}에 그대로 있으며, "
    "다음 저장 전에 옆에 따로 보관됩니다.";
constexpr std::string_view kListingFailed = "포지션을 읽지 못했습니다: {}";
constexpr std::string_view kGateFailed = "손익을 계산하지 못했습니다: {}";
constexpr std::string_view kSaveFailed =
    "포지션 파일에 저장하지 못했습니다. 입력한 내용은 그대로 있습니다.\n{}";

base::Instant now_of(const App& app) {
  return app.clock() ? app.clock()() : base::system_now();
}

// True when the positions file exists but does not hold JSON.
bool file_unreadable(const std::filesystem::path& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec) && !base::read_json_file(path);
}

}  // namespace

std::string save_failed_text(std::string_view reason) {
  return fmt::format(kSaveFailed, reason);
}

std::optional<base::Json> typed_number(const QString& text) {
  const auto value = base::parse_typed_number(std_text(text));
  if (!value) return std::nullopt;
  return base::Json(*value);
}

void centre_over(QWidget& dialog, const QWidget* parent) {
  if (!parent) return;
  const QRect frame = parent->window()->frameGeometry();
  dialog.move(frame.center() - dialog.rect().center());
}

PositionTab::PositionTab(App& app, QWidget* parent) : QWidget(parent), app_(app) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(0);

  auto* top = new QHBoxLayout;
  top->setSpacing(0);
  refresh_button_ = new QPushButton(qt_text(kRefreshButton), this);
  risk_ = new QLabel(this);
  set_text_colour(*risk_, kRiskGrey);
  top->addWidget(refresh_button_);
  top->addSpacing(12);
  top->addWidget(risk_, 1);
  chart_ = new ChartPanel(app_, std::string(kPositionChartSetting), this);
  top->addWidget(chart_->toggle());
  column->addLayout(top);
  column->addSpacing(8);

  model_ = new PositionModel(this);
  table_ = new RecordTable(model_, this);
  // 100 pixels at least; the columns share any width beyond that, so that a
  // long "{name}({code})" is not cut short in a wide window.
  table_->horizontalHeader()->setMinimumSectionSize(kPositionColumns[0].width);
  table_->horizontalHeader()->setDefaultSectionSize(kPositionColumns[0].width);
  table_->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Names like "라온에스게임즈(286640)" need more than an equal share.
  table_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Ten rows high alone; beside the chart it gives up what the chart takes.
  const auto keep_rows = [this] {
    const int rows = chart_->is_on() ? kRowsBesideChart : kVisibleRows;
    table_->setMinimumHeight(table_->horizontalHeader()->sizeHint().height() +
                             rows * table_->verticalHeader()->defaultSectionSize());
  };
  keep_rows();
  connect(chart_->toggle(), &QCheckBox::toggled, this, keep_rows);
  column->addWidget(table_over_chart(table_, chart_, this), 1);

  auto* hint = new QLabel(qt_text(kPositionHint), this);
  set_text_colour(*hint, kHintGrey);
  column->addSpacing(6);
  column->addWidget(hint);

  // The exit dialog offers what the position's latest exit alert proposed.
  connect(app_.monitor_hub(), &MonitorHub::alert_raised, this, [this](const app::AlertEvent& e) {
    if (e.kind == app::AlertKind::exit) on_exit_alert(e);
  });
  connect(app_.monitor_hub(), &MonitorHub::exit_signalled, this,
          [this](const app::ExitSignalEvent& e) {
            guarded(app_.prompter(), [&] { on_exit_signal(e.position_id, e.action); });
          });
  // Each cycle's gate, as the monitor computed it for its entry alerts.
  connect(app_.monitor_hub(), &MonitorHub::gate_computed, this, [this](const app::GateEvent& e) {
    if (e.gate) show_gate(*e.gate);
  });
  connect(refresh_button_, &QPushButton::clicked, this,
          [this] { guarded(app_.prompter(), [this] { refresh(); }); });
  connect(table_, &QTableView::doubleClicked, this,
          [this](const QModelIndex& index) { _on_double_click(index); });
  // A refresh chooses the same position again, or none when it is closed;
  // the chart stays with the last choice.
  connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
    if (restoring_choice_) return;
    guarded(app_.prompter(), [this] { show_chosen_position(); });
  });
}

std::optional<positions::ExitLevels> open_position_levels(
    App& app, const std::function<bool(const positions::Position&)>& matches) {
  try {
    for (const auto& p : positions::scan_open_positions().open)
      if (matches(p)) return positions::exit_levels(p, app.settings().snapshot());
  } catch (const std::exception&) {
    // An unreadable store or a setting that is not a number: the chart goes
    // without levels, and the risk line and status lines say what is wrong.
  }
  return std::nullopt;
}

void PositionTab::show_chosen_position() {
  const auto rows = table_->selectionModel()->selectedRows();
  if (rows.size() != 1) return;
  const std::string id = row_id(rows.front().row());
  chosen_id_ = id;
  std::vector<positions::Position> open;
  try {
    open = positions::scan_open_positions().open;
  } catch (const std::exception&) {
    return;  // the risk line tells why
  }
  const auto chosen = std::ranges::find(open, id, &positions::Position::id);
  if (chosen == open.end()) return;
  chart_->select(chosen->code, chosen->name, [&app = app_, id] {
    return open_position_levels(app, [&id](const positions::Position& p) { return p.id == id; });
  });
}

void PositionTab::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  guarded(app_.prompter(), [this] { refresh(); });
}

void PositionTab::refresh() {
  fill_table();
  show_risk_line();
  chart_->refresh();  // an exit or an entry moves the levels drawn
}

void PositionTab::fill_table() {
  std::vector<PositionRow> rows;
  try {
    for (auto& p : positions::list_open_positions()) rows.push_back(position_row(std::move(p)));
  } catch (const std::exception&) {
    rows.clear();  // the risk line tells why
  }
  model_->set_rows(std::move(rows));
  if (chosen_id_.empty()) return;
  restoring_choice_ = true;
  table_->select_key(chosen_id_);
  restoring_choice_ = false;
}

void PositionTab::show_risk_line() {
  const auto path = positions::POSITIONS_PATH();
  if (file_unreadable(path)) {
    set_risk_text(fmt::format(kFileUnreadable, base::path_utf8(path)), kWarningRed);
    return;
  }
  try {
    positions::list_all_positions();
  } catch (const std::exception& e) {
    set_risk_text(fmt::format(kListingFailed, e.what()), kWarningRed);
    return;
  }
  try {
    show_gate(app::risk_gate_now(app_.settings(), now_of(app_)));
  } catch (const std::exception& e) {
    set_risk_text(fmt::format(kGateFailed, e.what()), kWarningRed);
  }
}

void PositionTab::show_gate(const risk::RiskGate& gate) {
  set_risk_text(fmt::format(kRiskLine, gate.consecutive_losses, base::_fmt_pct(gate.daily_pnl_pct),
                            gate.reason),
                kRiskGrey);
}

void PositionTab::set_risk_text(const std::string& text, std::string_view hex) {
  risk_->setText(qt_text(text));
  set_text_colour(*risk_, hex);
}

void PositionTab::on_exit_alert(const app::AlertEvent& alert) {
  // Only the latest alert counts: a stop after a take-profit alert leaves
  // nothing to mark, and its price is the one to offer.
  if (const auto seen = app::exit_alert_seen(alert))
    last_alert_[alert.position_id] = *seen;
  else
    last_alert_.erase(alert.position_id);
}

void PositionTab::on_exit_signal(const std::string& position_id,
                                 const std::optional<positions::ExitAction>& action) {
  if (!action) last_alert_.erase(position_id);
  refresh();
}

std::string PositionTab::row_id(int row) const {
  return table_->key_at(row);
}

EntryRecordDialog* PositionTab::open_entry_dialog(const std::string& code, const std::string& name,
                                                  const std::string& price) {
  auto* dialog = new EntryRecordDialog(window(), app_.prompter(), code, name, price,
                                       [this] { return now_of(app_); });
  dialog->show();
  return dialog;
}

ExitConfirmDialog* PositionTab::open_exit_dialog(const std::string& position_id) {
  const auto open = positions::list_open_positions();
  const auto found =
      std::find_if(open.begin(), open.end(), [&](const auto& p) { return p.id == position_id; });
  if (found == open.end()) return nullptr;  // closed meanwhile
  std::optional<app::ExitAlertSeen> alert;
  if (auto it = last_alert_.find(position_id); it != last_alert_.end()) alert = it->second;
  auto on_saved = [this, position_id, alert] {
    // The alert is used up, unless a newer one came in while the dialog was open.
    auto it = last_alert_.find(position_id);
    if (it != last_alert_.end() && alert && it->second == *alert) last_alert_.erase(it);
    refresh();
  };
  auto* dialog = new ExitConfirmDialog(
      window(), app_.prompter(), *found, alert, [this] { return now_of(app_); }, on_saved);
  dialog->show();
  return dialog;
}

void PositionTab::_on_double_click(const QModelIndex& index) {
  guarded(app_.prompter(), [&] {
    const std::string id = row_id(index.row());
    if (!id.empty()) open_exit_dialog(id);
  });
}

}  // namespace gui
