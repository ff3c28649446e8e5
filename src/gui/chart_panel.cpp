/*
 * The chosen stock and the newest snapshot are stored apart, so either may change first: select
 * and set_snapshot each keep their part, and redraw joins them by looking the code up in the
 * snapshot. The check box itself holds the on/off state that is_on reads. Its toggled signal leads
 * to switch_to, which shows or hides the panel and saves the choice.
 */
#include "gui/chart_panel.hpp"

#include <QCheckBox>
#include <QSplitter>
#include <QVBoxLayout>

#include "base/settings.hpp"
#include "gui/app_window.hpp"
#include "gui/candle_chart.hpp"
#include "gui/guard.hpp"
#include "gui/look.hpp"

namespace gui {

ChartPanel::ChartPanel(App& app, std::string setting_key, QWidget* parent)
    : QWidget(parent), app_(app), setting_key_(std::move(setting_key)) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  chart_ = new CandleChart(this);
  column->addWidget(chart_);
  toggle_ = new QCheckBox(qt_text(kChartToggle), this);  // the owner places it

  const base::Json stored = app_.settings().get(setting_key_);
  const bool on = !stored.is_boolean() || stored.get<bool>();  // anything but false: on
  toggle_->setChecked(on);
  setVisible(on);
  // Connected only after the stored state is applied, so restoring it does not save the settings
  // again.
  connect(toggle_, &QCheckBox::toggled, this, [this](bool checked) { switch_to(checked); });
  redraw();
}

bool ChartPanel::is_on() const {
  return toggle_->isChecked();
}

void ChartPanel::switch_to(bool on) {
  setVisible(on);
  // Catches up on changes that refresh skipped while the panel was off.
  if (on) redraw();
  guarded(app_.prompter(), [&] {
    app_.settings().set(setting_key_, on);
    base::detail::_save_settings(app_.settings());
  });
}

void ChartPanel::set_snapshot(std::shared_ptr<const app::ChartSnapshot> snapshot) {
  // A destroyed panel leaves a null pointer here, which must go before the loop below calls
  // through it.
  std::erase_if(followers_, [](const QPointer<ChartPanel>& p) { return p.isNull(); });
  // Followers get their copy first, because the move below empties `snapshot`.
  for (auto& follower : followers_) follower->set_snapshot(snapshot);
  snapshot_ = std::move(snapshot);
  refresh();
}

void ChartPanel::share_with(ChartPanel* other) {
  // A panel following itself would make set_snapshot call itself without end; links in a circle
  // would do the same.
  if (!other || other == this) return;
  followers_.emplace_back(other);
  other->set_snapshot(snapshot_);
}

void ChartPanel::select(std::string code, std::string name, LevelsSource levels) {
  code_ = std::move(code);
  name_ = std::move(name);
  levels_ = std::move(levels);
  refresh();
}

void ChartPanel::select(std::string code, std::string name,
                        std::optional<positions::ExitLevels> levels) {
  select(std::move(code), std::move(name), [levels] { return levels; });
}

void ChartPanel::refresh() {
  if (is_on()) redraw();
}

void ChartPanel::redraw() {
  // Set before the early return, so levels of an earlier choice do not linger.
  chart_->set_levels(levels_ ? levels_() : std::nullopt);
  if (code_.empty()) {
    chart_->show_series(nullptr, nullptr, {}, qt_text(kChartPickNote));
    return;
  }
  const app::ChartSeries* series = nullptr;
  if (snapshot_)
    if (auto it = snapshot_->find(code_); it != snapshot_->end()) series = &it->second;
  QString title = qt_text(name_) + QStringLiteral("(") + qt_text(code_) + QStringLiteral(")");
  if (series && !series->candles.empty())
    title += qt_text("  1분봉 ") + QString::number(series->candles.size()) + qt_text("개");
  chart_->show_series(
      snapshot_, series, title,
      series && !series->candles.empty() ? QString() : qt_text(kChartNoCandlesNote));
}

QWidget* table_over_chart(QWidget* table, ChartPanel* chart, QWidget* parent) {
  auto* split = new QSplitter(Qt::Vertical, parent);
  split->setChildrenCollapsible(false);
  split->addWidget(table);
  split->addWidget(chart);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 2);
  return split;
}

}  // namespace gui
