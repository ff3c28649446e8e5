/*
 * Carries the main window from the login screen to the end of the process. The constructor fills
 * in defaults for options left empty, sets up the window thread and the hub, and puts up the login
 * screen alone. on_login_success() replaces it with the menus and the three tabs, then starts the
 * update and health checks. Closing the window leads to end_program(), which stops the running
 * work before it calls quit. The tabs work on the settings held here, so the destructor must
 * delete them before its members go.
 */
#include "gui/app_window.hpp"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "app/password.hpp"
#include "base/colors.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "gui/chart_panel.hpp"
#include "gui/guard.hpp"
#include "gui/help_dialog.hpp"
#include "gui/login_screen.hpp"
#include "gui/look.hpp"
#include "gui/monitor_hub.hpp"
#include "gui/position_tab.hpp"
#include "gui/qt_seams.hpp"
#include "gui/replay_view.hpp"
#include "gui/settings_tab.hpp"
#include "gui/signal_tab.hpp"
#include "health/health_log.hpp"
#include "update/update_layout.hpp"

namespace gui {
namespace {

constexpr std::string_view kSettingsMenu = "설정";
constexpr std::string_view kBackupEntry = "설정 백업(내보내기)";
constexpr std::string_view kRestoreEntry = "설정 복원(가져오기)";
constexpr std::string_view kHelpMenu = "도움말";
constexpr std::string_view kHelpEntry = "사용방법 보기";
constexpr std::string_view kManualEntry = "사용설명서 열기(PDF)";
constexpr std::string_view kManualTitle = "사용설명서";
constexpr std::string_view kManualMissing =
    "사용설명서 파일이 프로그램 폴더에 없습니다.\n{}\n\n"
    "배포 압축 파일에 함께 들어 있으며, 업데이트할 때 새 판으로 받습니다.";
constexpr std::string_view kBannerButton = "🛠️ 제작 대행 문의";
constexpr std::string_view kDisclaimer =
    "⚠ 이 프로그램은 신호·알림만 제공하며 실제 주문을 대신 넣지 않습니다. 매수·매도는 반드시 "
    "본인이 직접 판단해 실행하세요.";
constexpr std::string_view kHelpButton = "사용방법";

// The style `Help.TButton`.
const QString kHelpButtonStyle = QStringLiteral(
    "QPushButton { font-weight: bold; font-size: 10pt; color: #3a2e00; background: #ffc82c;"
    " border: none; padding: 6px 12px; }"
    " QPushButton:hover { background: #e6b422; }"
    " QPushButton:pressed { background: #cc9f1c; }");
const QString kBannerButtonStyle = QStringLiteral(
    "QPushButton { font-weight: bold; font-size: 10pt; color: #181600; background: #FEE500;"
    " border: none; padding: 4px 10px; }"
    " QPushButton:pressed { background: #FBD800; }");

}  // namespace

// settings_ takes the given settings out of options_, so options_ must be initialised first. From
// then on options_.settings is a moved-from value and settings_ is the one to use.
App::App(AppOptions options)
    : options_(std::move(options)),
      settings_(options_.settings ? std::move(*options_.settings)
                                  : base::detail::_load_settings()) {
  if (options_.password_file.empty()) options_.password_file = app::prepare_password_folder();
  if (!options_.prompter) options_.prompter = std::make_shared<QtPrompter>(this);
  if (!options_.open_browser) options_.open_browser = desktop_browser();
  // Ends the process from the handler itself: leaving the event loop first
  // would let a nested loop (an open alert box) go on draining.
  if (!options_.quit) options_.quit = [] { end_process(0); };
  if (!options_.health_check) options_.health_check = [] { health::run_and_log(); };
  if (!options_.update_check) options_.update_check = [](App& app) { start_update_check(app); };
  // The failure handler calls prompter(), which has its default by now.
  window_thread_ = std::make_shared<QtWindowThread>(
      this, [this](const std::string& what) { report_failure(prompter(), what); });
  hub_ = new MonitorHub(this);

  setWindowTitle(qt_text(kWindowTitle));
  resize(kLoginWidth, kLoginHeight);
  set_background(*this, base::BG);
  // Built last: it is given *this, whose options, window thread and hub are set by now.
  login_screen_ = new LoginScreen(*this, this);
  setCentralWidget(login_screen_);
}

App::~App() {
  // Closed first: work posted from other threads, such as the update's, holds a plain pointer to
  // this window and must not run during its destruction.
  window_thread_->close();
  // end_program() may have stopped the tab already, so stop() has to bear a second call.
  if (signal_tab_) signal_tab_->stop();
  // The tabs go before the settings they read: Qt would delete them only
  // after this object's members, and the monitor's worker reads the settings
  // until the monitor has joined it.
  delete takeCentralWidget();
}

std::shared_ptr<app::WindowThread> App::window_thread() const {
  // Shared ownership lets a background thread keep the poster even when the window goes first.
  return window_thread_;
}

app::EventSink App::event_sink() const {
  return window_sink(window_thread_, hub_);
}

void App::on_login_success() {
  if (login_screen_) {
    // Called from the screen's own handler, so it goes once that returns.
    takeCentralWidget();
    // The window gave up the screen with takeCentralWidget(), so deleting it is now up to this
    // method.
    login_screen_->hide();
    login_screen_->deleteLater();
    login_screen_ = nullptr;
  }
  resize(kMainWidth, kMainHeight);
  _build_ui();
  // Comes after _build_ui(), since the update's hand-over takes the monitor from the signal tab
  // made there.
  guarded(prompter(), [this] { options_.update_check(*this); });
  // Runs on another thread, so the check must not touch widgets.
  run_in_background(options_.health_check);
}

void App::_build_ui() {
  auto* menu = menuBar()->addMenu(qt_text(kSettingsMenu));
  menu->setTearOffEnabled(false);
  // The guard is for what the two methods do not catch themselves, such as a failure while listing
  // the files to back up.
  connect(menu->addAction(qt_text(kBackupEntry)), &QAction::triggered, this,
          [this] { guarded(prompter(), [this] { backup_settings(); }); });
  connect(menu->addAction(qt_text(kRestoreEntry)), &QAction::triggered, this,
          [this] { guarded(prompter(), [this] { restore_settings(); }); });
  auto* help = menuBar()->addMenu(qt_text(kHelpMenu));
  help->setTearOffEnabled(false);
  connect(help->addAction(qt_text(kHelpEntry)), &QAction::triggered, this, [this] { open_help(); });
  connect(help->addAction(qt_text(kManualEntry)), &QAction::triggered, this,
          [this] { open_manual(); });

  auto* central = new QWidget(this);
  set_background(*central, base::BG);
  auto* column = new QVBoxLayout(central);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  column->addWidget(build_banner());
  column->addWidget(build_top_bar());

  notebook_ = new QTabWidget(central);
  signal_tab_ = new SignalTab(*this, notebook_);
  position_tab_ = new PositionTab(*this, notebook_);
  // Needs both chart panels, so it waits until the second tab exists.
  signal_tab_->chart_panel()->share_with(position_tab_->chart_panel());
  settings_tab_ = new SettingsTab(*this, notebook_);
  notebook_->addTab(signal_tab_, qt_text(kSignalTabTitle));
  notebook_->addTab(position_tab_, qt_text(kPositionTabTitle));
  notebook_->addTab(settings_tab_, qt_text(kSettingsTabTitle));
  column->addWidget(notebook_, 1);
  setCentralWidget(central);
  // Needs the notebook and the tabs: it sets the notebook's corner widget, compares pages with
  // position_tab_ and makes signal_tab_ the parent of the alert centre. Called here, it also
  // places its menu after the other two.
  _build_alert_extras();

  // Left to the end, so the window is complete if the first refresh has a failure to report.
  guarded(prompter(), [this] { position_tab_->refresh(); });
}

QWidget* App::build_banner() {
  auto* banner = new QWidget(this);
  set_background(*banner, base::ACCENT);
  auto* row = new QHBoxLayout(banner);
  row->setContentsMargins(0, 6, 0, 6);
  auto* button = new QPushButton(emoji_label(kBannerButton), banner);
  button->setObjectName(QStringLiteral("serviceBanner"));
  button->setFont(ui_font(10, true));
  button->setStyleSheet(kBannerButtonStyle);
  button->setCursor(Qt::PointingHandCursor);
  button->setFlat(true);
  // Equal stretches on both sides keep the button centred at any width.
  row->addStretch();
  row->addWidget(button);
  row->addStretch();
  connect(button, &QPushButton::clicked, this, [this] { _show_service_ad_popup(); });
  return banner;
}

QWidget* App::build_top_bar() {
  auto* bar = new QWidget(this);
  set_background(*bar, base::BG);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 8, 0);
  auto* disclaimer = new QLabel(qt_text(kDisclaimer), bar);
  disclaimer->setWordWrap(true);
  disclaimer->setContentsMargins(8, 8, 8, 8);
  set_text_colour(*disclaimer, kWarningRed);
  auto* help = new QPushButton(qt_text(kHelpButton), bar);
  help->setObjectName(QStringLiteral("helpButton"));
  help->setFont(ui_font(10, true));
  help->setStyleSheet(kHelpButtonStyle);
  // The disclaimer takes the spare width and wraps within it; the help button keeps its own size.
  row->addWidget(disclaimer, 1);
  row->addWidget(help, 0, Qt::AlignVCenter);
  row->setSpacing(8);
  connect(help, &QPushButton::clicked, this, [this] { open_help(); });
  return bar;
}

void App::open_help() {
  guarded(prompter(), [this] { new HelpDialog(this); });
}

// The viewer gets a percent-encoded file URL, not a plain path: a space in the folder name becomes
// %20.
void App::open_manual() {
  guarded(prompter(), [this] {
    const auto manual = base::locations().program_dir / base::utf8_path(update::kManualFileName);
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as a missing file instead of
    // throwing.
    if (!std::filesystem::is_regular_file(manual, ec)) {
      prompter().show_warning(kManualTitle, fmt::format(kManualMissing, base::path_utf8(manual)));
      return;
    }
    // The desktop's PDF viewer, through the same opener as every address.
    if (options_.open_browser)
      options_.open_browser(std_text(
          QUrl::fromLocalFile(qt_text(base::path_utf8(manual))).toString(QUrl::FullyEncoded)));
  });
}

void App::_show_service_ad_popup() {
  guarded(prompter(), [this] { new ServiceAdPopup(this, options_.open_browser); });
}

void App::end_program() {
  if (ended_) return;
  // Set before the first step, so a second close that comes in while these run does nothing.
  ended_ = true;
  if (signal_tab_) signal_tab_->stop();
  // A replay in its own process ends with the program, not after it.
  if (replay_view()) replay_view()->cancel();
  hide();
  // Last, because the default quit does not return: ~App() never runs then, and what has to be
  // stopped must be stopped above.
  options_.quit();
}

void App::closeEvent(QCloseEvent* event) {
  _on_close();
  // Reached only with a quit that returns; the default one has ended the process by now.
  event->accept();
}

void App::_on_close() {
  end_program();
}

// The thread is detached and nothing waits for it. It can outlive the window, so the work must own
// whatever it uses.
void run_in_background(std::function<void()> work) {
  std::thread([work = std::move(work)] {
    // An exception that left the thread's function would end the whole program through
    // std::terminate.
    try {
      work();
    } catch (...) {
      // A background check that fails has nobody to tell.
    }
  }).detach();
}

// Ends the process at once, without destructors or exit handlers, and cuts other threads off
// wherever they are. That is why file writes are held first.
void end_process(int status) {
  base::hold_file_writes();
  // _Exit() need not flush the C streams, so buffered output is written out here.
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace gui
