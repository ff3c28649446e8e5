// The window's additions for alerts and the journal: desktop alerts and
// today's alert log, the menu "알림·일지" with their off switches, the
// trade journal export, reached from the position tab and from that menu,
// and the replay of a recorded day.
#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <array>

#include <fmt/format.h>

#include "app/alert_notifier.hpp"
#include "app/day_record.hpp"
#include "app/setting_value.hpp"
#include "app/trade_journal.hpp"
#include "base/locations.hpp"
#include "base/platform.hpp"
#include "gui/alert_centre.hpp"
#include "gui/alert_log_panel.hpp"
#include "gui/app_window.hpp"
#include "gui/guard.hpp"
#include "gui/look.hpp"
#include "gui/position_tab.hpp"
#include "gui/replay_view.hpp"
#include "gui/signal_tab.hpp"

namespace gui {
namespace {

constexpr std::string_view kAlertsMenu = "알림·일지";
struct Toggle {
  std::string_view label;
  std::string_view key;
};
const std::array<Toggle, 4> kToggles{{{"오늘의 알림 패널", base::kAlertPanelKey},
                                      {"바탕화면 알림", base::kAlertDesktopNoticeKey},
                                      {"알림 소리", base::kAlertSoundKey},
                                      {"작업 표시줄 깜빡임", base::kAlertFlashKey}}};
constexpr std::string_view kJournalEntry = "매매일지 내보내기(CSV)...";
constexpr std::string_view kReplayEntry = "거래일 재생…";
constexpr std::string_view kDoneTitle = "완료";
constexpr std::string_view kJournalDone = "매매일지를 저장했습니다 (포지션 {}건).\n{}";

}  // namespace

void App::_build_alert_extras() {
  if (!options_.desktop_alerts) options_.desktop_alerts = std::make_shared<QtDesktopAlerts>(this);

  alert_panel_ = new AlertLogPanel(this);
  addDockWidget(Qt::BottomDockWidgetArea, alert_panel_);
  // Once the window is laid out; before that the dock takes its table's height.
  QTimer::singleShot(0, this,
                     [this] { resizeDocks({alert_panel_}, {kAlertPanelHeight}, Qt::Vertical); });
  alert_panel_->setVisible(base::extra_flag(settings_, base::kAlertPanelKey));
  guarded(prompter(), [this] {
    alert_centre_ =
        new AlertCentre(*this, *hub_, options_.desktop_alerts, alert_panel_, signal_tab_);
  });

  auto* menu = menuBar()->addMenu(qt_text(kAlertsMenu));
  menu->setTearOffEnabled(false);
  for (const auto& toggle : kToggles) {
    auto* action = menu->addAction(qt_text(toggle.label));
    action->setCheckable(true);
    action->setChecked(base::extra_flag(settings_, toggle.key));
    connect(action, &QAction::toggled, this, [this, key = toggle.key](bool on) {
      if (key == base::kAlertPanelKey) alert_panel_->setVisible(on);
      guarded(prompter(), [&] {
        settings_.set(key, on);
        base::detail::_save_settings(settings_);
      });
    });
  }
  menu->addSeparator();
  connect(menu->addAction(qt_text(kJournalEntry)), &QAction::triggered, this,
          [this] { export_trade_journal(); });
  connect(menu->addAction(qt_text(kReplayEntry)), &QAction::triggered, this,
          [this] { open_replay(); });

  // The position tab's own button, on the tab row while that tab is shown.
  // The corner keeps the button's room while it is hidden, so that the tab row
  // keeps its height whichever tab is shown.
  auto* corner = new QWidget(notebook_);
  auto* row = new QHBoxLayout(corner);
  row->setContentsMargins(0, 0, 4, 0);
  journal_button_ = new QPushButton(qt_text(app::kJournalTitle), corner);
  journal_button_->setObjectName(QStringLiteral("journalButton"));
  QSizePolicy keep_room = journal_button_->sizePolicy();
  keep_room.setRetainSizeWhenHidden(true);
  journal_button_->setSizePolicy(keep_room);
  row->addWidget(journal_button_);
  notebook_->setCornerWidget(corner, Qt::TopRightCorner);
  connect(journal_button_, &QPushButton::clicked, this, [this] { export_trade_journal(); });
  auto follow = [this](int index) {
    journal_button_->setVisible(notebook_->widget(index) == position_tab_);
  };
  connect(notebook_, &QTabWidget::currentChanged, this, follow);
  follow(notebook_->currentIndex());
}

ReplayView* App::replay_view() const {
  return static_cast<ReplayView*>(replay_view_.data());
}

void App::open_replay() {
  guarded(prompter(), [this] {
    if (!replay_view_) {
      ReplayViewOptions replay;
      replay.program = options_.replay_program.empty() ? base::platform::executable_path()
                                                       : options_.replay_program;
      replay.folder = app::record_folder();
      // A window of its own beside the main one, not above it: a replay is read at length.
      replay_view_ = new ReplayView(this, prompter(), std::move(replay));
      replay_view_->setWindowFlag(Qt::Window);
    }
    replay_view()->show();
    replay_view()->raise();
    replay_view()->activateWindow();
  });
}

void App::export_trade_journal() {
  guarded(prompter(), [this] {
    const base::Instant now = options_.clock ? options_.clock() : base::system_now();
    auto path = prompter().ask_save_file(
        app::kJournalTitle, app::journal_file_name(now),
        {std::string(app::kJournalFilterName), std::string(app::kJournalFilterPattern)});
    if (!path) return;
    if (!path->has_extension()) path->replace_extension(".csv");
    const double capital = app::number_setting(settings_, "capital");
    const std::size_t count = app::export_trade_journal(*path, capital);
    prompter().show_information(kDoneTitle,
                                fmt::format(kJournalDone, count, base::path_utf8(*path)));
  });
}

}  // namespace gui
