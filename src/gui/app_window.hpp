#pragma once
// The main window `App`: the password screen at start, then the menu, the
// banner, the disclaimer line and the notebook of three tabs. It owns the live
// settings record for the whole run and the seams through which every part of
// the window talks to the user (Prompter), the browser and the window thread.
#include <QMainWindow>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/browser.hpp"
#include "app/monitor.hpp"
#include "app/prompter.hpp"
#include "app/window_thread.hpp"
#include "base/settings.hpp"
#include "base/time.hpp"

class QTabWidget;
class QPushButton;

namespace app {
class DesktopAlerts;
}

namespace gui {

class App;
class LoginScreen;
class SignalTab;
class PositionTab;
class SettingsTab;
class QtWindowThread;
class AlertCentre;
class AlertLogPanel;
class MonitorHub;
class ReplayView;

inline constexpr std::string_view kWindowTitle = "모루새 doradiv";
inline constexpr int kLoginWidth = 460;
inline constexpr int kLoginHeight = 360;
inline constexpr int kMainWidth = 1000;
inline constexpr int kMainHeight = 700;

inline constexpr std::string_view kSignalTabTitle = "실시간 신호";
inline constexpr std::string_view kPositionTabTitle = "내 포지션";
inline constexpr std::string_view kSettingsTabTitle = "설정";

// What the window is built with. Every member has a default for the program;
// tests replace them.
struct AppOptions {
  std::filesystem::path password_file;      // default: app::prepare_password_folder()
  std::shared_ptr<app::Prompter> prompter;  // default: real dialogs over the window
  app::BrowserOpener open_browser;          // default: the desktop's browser
  std::function<void()> quit;               // ends the program; default: end_process(0)
  std::function<void()> health_check;       // runs on a background thread; default run_and_log()
  std::function<void(App&)> update_check;  // window thread, after login; default start_update_check
  base::Clock clock;                       // the monitor's clock (default: the system clock)
  app::KakaoSender kakao_send;             // the monitor's KakaoTalk send (default: send_to_me)
  std::optional<base::Json> settings;      // default: loaded from the settings file
  // Where alerts reach the desktop; default: tray notice, beep, task-bar flash.
  std::shared_ptr<app::DesktopAlerts> desktop_alerts;
  // The program run as the replay's worker; default: this program.
  std::filesystem::path replay_program;
};

class App : public QMainWindow {
 public:
  explicit App(AppOptions options = {});
  ~App() override;

  base::AppSettings& settings() { return settings_; }
  // Absent (null) until the main interface is built.
  SignalTab* signal_tab() const { return signal_tab_; }
  PositionTab* position_tab() const { return position_tab_; }
  SettingsTab* settings_tab() const { return settings_tab_; }
  LoginScreen* login_screen() const { return login_screen_; }
  QTabWidget* notebook() const { return notebook_; }
  // The additions of app_alerts.cpp, absent until the main interface is built.
  AlertCentre* alert_centre() const { return alert_centre_; }
  AlertLogPanel* alert_panel() const { return alert_panel_; }
  QPushButton* journal_button() const { return journal_button_; }

  app::Prompter& prompter() { return *options_.prompter; }
  const app::BrowserOpener& open_browser() const { return options_.open_browser; }
  // For background threads that hand a question back to the window.
  std::shared_ptr<app::WindowThread> window_thread() const;
  const std::filesystem::path& password_file() const { return options_.password_file; }
  const base::Clock& clock() const { return options_.clock; }
  const app::KakaoSender& kakao_send() const { return options_.kakao_send; }

  // Called by the login screen after a correct password or a completed set-up.
  void on_login_success();
  // The menu's settings backup and restore (app_backup.cpp).
  void backup_settings();
  void restore_settings();
  // Where the monitor's events arrive on the window thread, as Qt signals.
  MonitorHub* monitor_hub() const { return hub_; }
  // The monitor's sink: posts each event to the window thread, to the hub.
  app::EventSink event_sink() const;
  // Asks for a file and writes the trade journal there (app_alerts.cpp).
  void export_trade_journal();
  // Opens the replay window, or raises the one open (app_alerts.cpp).
  void open_replay();
  // Absent (null) until opened, and once closed.
  ReplayView* replay_view() const;
  // Opens a further help window.
  void open_help();
  // Opens 사용설명서.pdf of the program folder in the desktop's viewer, or
  // says where it should be.
  void open_manual();
  // Opens the service notice.
  void _show_service_ad_popup();
  // Ends the program (the quit hook): after the fifth wrong password or a close.
  void end_program();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void _build_ui();
  void _on_close();
  QWidget* build_banner();
  QWidget* build_top_bar();
  // The alert channels and log, their menu, and the journal export (app_alerts.cpp).
  void _build_alert_extras();

  AppOptions options_;
  base::AppSettings settings_;
  std::shared_ptr<QtWindowThread> window_thread_;
  MonitorHub* hub_ = nullptr;
  LoginScreen* login_screen_ = nullptr;
  SignalTab* signal_tab_ = nullptr;
  PositionTab* position_tab_ = nullptr;
  SettingsTab* settings_tab_ = nullptr;
  QTabWidget* notebook_ = nullptr;
  AlertCentre* alert_centre_ = nullptr;  // a child of the signal tab, whose queue it watches
  AlertLogPanel* alert_panel_ = nullptr;
  QPushButton* journal_button_ = nullptr;
  QPointer<QWidget> replay_view_;  // a ReplayView
  bool ended_ = false;
};

// The update check after login (app_update.cpp, update_flow.hpp).
void start_update_check(App& app);

// Starts `work` on a thread that does not keep the program alive. The program
// ends through end_process, which runs no destructors, so such a thread never
// sees freed state.
void run_in_background(std::function<void()> work);

// The end of the window program: waits for a file write in flight, lets no
// other start, and ends the process without waiting for any background thread.
[[noreturn]] void end_process(int status);

}  // namespace gui
