#pragma once
// The tab "설정": the market-data credentials, the KakaoTalk key and link, seven
// values of the live settings record, and the backup and restore buttons.
// Window thread only, except the KakaoTalk link's wait for the browser and the
// check of new market-data keys with the server, which run on background
// threads so the window (and the alert drain) go on.
#include <QWidget>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/browser.hpp"
#include "app/risk_limits.hpp"
#include "market/access_token.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace gui {

class App;
class LinkAddress;

inline constexpr std::string_view kTossGroup = "토스증권 API";
inline constexpr std::string_view kKakaoGroup = "카카오톡 알림";
inline constexpr std::string_view kRiskGroup = "위험 한도";
inline constexpr std::string_view kBackupGroup = "설정 백업/복원";

inline constexpr std::string_view kKakaoLinked = "연동됨 — 알림이 카카오톡으로 전송됩니다.";
inline constexpr std::string_view kKakaoKeyOnly = "REST API 키는 등록됨, 로그인 연동이 필요합니다.";
inline constexpr std::string_view kKakaoNotSet = "미설정 — 알림이 화면 팝업으로만 뜹니다.";
inline constexpr std::string_view kKakaoWaiting =
    "브라우저에서 카카오 로그인을 기다리는 중입니다... (최대 2분)";
inline constexpr std::string_view kKakaoLinkTitle = "카카오 연동";
inline constexpr std::string_view kKakaoAddressHint =
    "브라우저가 열리지 않으면 아래 주소를 복사해 브라우저에 붙여 넣고 로그인하세요.";

// The values the tab edits, in the order shown, with their ranges.
using app::kRiskFields;
using app::RiskField;

// The position watch's period, below the risk fields: whole seconds or a
// decimal, from 1 to poll_seconds.
// Its upper end is poll_seconds in force, checked on saving.
inline constexpr RiskField kWatchPeriodField = {"position_watch_seconds", "청산 감시 주기(초)", 1,
                                                0};
// Below them, in a build that has the live stream: trades and order books from
// it (off: every read is a request). Saved with the fields; a running
// monitor keeps what it started with until it is started again.
inline constexpr std::string_view kStreamCheckText = "실시간 시세 사용";

class SettingsTab : public QWidget {
 public:
  // The KakaoTalk link: runs on a background thread and opens the browser
  // through the given opener; first_time_setup in the program.
  using KakaoLink =
      std::function<std::pair<bool, std::string>(const app::BrowserOpener& open_browser)>;

  SettingsTab(App& app, QWidget* parent);

  std::string _kakao_status_text() const;
  void _setup_toss();
  void _setup_kakao_key();
  void _setup_kakao_auth();
  void _save_risk_settings();

  // A restore replaced the settings file: the live record is older than the
  // file until the restart, so "저장" must not write it back.
  void note_settings_file_restored() { settings_file_restored_ = true; }

  void set_kakao_link(KakaoLink link) { kakao_link_ = std::move(link); }
  // The check of new market-data keys before they are stored, on a
  // background thread: nothing when they are good, else the reason.
  using TossCheck = std::function<std::optional<std::string>(const std::string& client_id,
                                                             const std::string& client_secret)>;
  void set_toss_check(TossCheck check) { toss_check_ = std::move(check); }
  bool toss_checking() const { return toss_checking_; }
  bool link_waiting() const { return link_waiting_; }

  QLabel* toss_status_label() const { return toss_status_; }
  QLabel* kakao_status_lbl() const { return kakao_status_lbl_; }
  QPushButton* toss_button() const { return toss_button_; }
  QPushButton* kakao_key_button() const { return kakao_key_button_; }
  QPushButton* kakao_auth_button() const { return kakao_auth_button_; }
  QPushButton* save_button() const { return save_button_; }
  QPushButton* backup_button() const { return backup_button_; }
  QPushButton* restore_button() const { return restore_button_; }
  // The login address while the link waits for the browser; hidden otherwise.
  LinkAddress* kakao_address() const { return kakao_address_; }
  // `vars`: the entry of each risk field, in kRiskFields order.
  const std::vector<QLineEdit*>& vars() const { return vars_; }
  QLineEdit* watch_period_entry() const { return watch_period_entry_; }
  // Absent in a build without the stream.
  QCheckBox* stream_check() const { return stream_check_; }

 private:
  QWidget* build_toss_group();
  QWidget* build_kakao_group();
  QWidget* build_risk_group();
  QWidget* build_backup_group();
  void refresh_toss_status();
  void refresh_kakao_status();
  void _on_link_result(bool ok, const std::string& message);
  void _on_toss_checked(const std::string& id, const std::string& secret,
                        const std::optional<std::string>& refusal);
  void show_login_address(const std::string& url);

  App& app_;
  KakaoLink kakao_link_;
  bool link_waiting_ = false;
  TossCheck toss_check_ = market::check_credentials;
  bool toss_checking_ = false;
  bool settings_file_restored_ = false;

  QLabel* toss_status_ = nullptr;
  QLabel* kakao_status_lbl_ = nullptr;
  QLabel* kakao_address_hint_ = nullptr;
  LinkAddress* kakao_address_ = nullptr;
  QPushButton* toss_button_ = nullptr;
  QPushButton* kakao_key_button_ = nullptr;
  QPushButton* kakao_auth_button_ = nullptr;
  QPushButton* save_button_ = nullptr;
  QPushButton* backup_button_ = nullptr;
  QPushButton* restore_button_ = nullptr;
  std::vector<QLineEdit*> vars_;
  QLineEdit* watch_period_entry_ = nullptr;
  QCheckBox* stream_check_ = nullptr;
};

}  // namespace gui
