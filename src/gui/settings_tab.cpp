/*
 * Builds the settings tab: API key entry, the Kakao login link, the risk values and the backup
 * buttons, each group made once by its own build method. Button clicks run the matching step under
 * `guarded`. The two steps that wait on a server or a browser run in the background and post their
 * result to the window thread, where a flag and a disabled button are released again. Saving the
 * risk values reads the entries back in the order they were built, checks them, then replaces the
 * live settings before writing the file. The status labels are rewritten from the stored state
 * after each change, so they don't rely on what the tab remembers.
 */
#include "gui/settings_tab.hpp"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <fmt/format.h>

#include "app/position_watch.hpp"
#include "base/numbers.hpp"
#include "base/settings.hpp"
#include "gui/app_window.hpp"
#include "gui/guard.hpp"
#include "gui/link_address.hpp"
#include "gui/look.hpp"
#include "market/access_token.hpp"
#include "market/credentials.hpp"
#include "market/stream_client.hpp"
#include "notify/authorization.hpp"
#include "notify/config.hpp"

namespace gui {
namespace {

constexpr std::string_view kStatusLine = "현재 상태: {}";
constexpr std::string_view kConfigured = "설정됨";
constexpr std::string_view kNotConfigured = "미설정";
constexpr std::string_view kTossButton = "API 키 설정";
constexpr std::string_view kKakaoKeyButton = "REST API 키 등록";
constexpr std::string_view kKakaoAuthButton = "카카오 로그인 연동";
constexpr std::string_view kSaveButton = "저장";
constexpr std::string_view kBackupButton = "설정 백업(내보내기)";
constexpr std::string_view kRestoreButton = "설정 복원(가져오기)";

constexpr std::string_view kTossTitle = "토스증권 API 키";
constexpr std::string_view kClientIdPrompt = "클라이언트 ID (client_id)";
constexpr std::string_view kClientSecretPrompt = "클라이언트 시크릿 (client_secret)";
constexpr std::string_view kTossChecking = "현재 상태: 키를 토스증권 서버에 확인하는 중입니다...";
constexpr std::string_view kTossCheckFailedTitle = "API 키 확인 실패";
// The placeholder takes the refusal, which is either the text the check returned or the message of
// an exception it threw.
constexpr std::string_view kTossCheckFailed =
    "토스증권 서버가 이 키를 받아들이지 않아 저장하지 않았습니다.\n{}\n\n"
    "client_id와 client_secret을 다시 복사해 넣고, Open API에서 허용 IP를 켜 두었다면 "
    "이 컴퓨터의 공인 IP가 등록되어 있는지 확인하세요.";
constexpr std::string_view kKakaoKeyTitle = "카카오 REST API 키";
constexpr std::string_view kKakaoKeyPrompt = "REST API 키";
constexpr std::string_view kDoneTitle = "완료";
constexpr std::string_view kTossSaved = "토스증권 API 키가 저장되었습니다.";
constexpr std::string_view kKakaoKeySaved =
    "카카오 REST API 키가 저장되었습니다. 이어서 [카카오 로그인 연동]을 눌러주세요.";
constexpr std::string_view kNeedsSetupTitle = "설정 필요";
constexpr std::string_view kKeyFirst = "먼저 REST API 키를 등록해주세요.";
constexpr std::string_view kLinkFailed = "카카오 연동 중 오류가 발생했습니다: {}";
constexpr std::string_view kInputErrorTitle = "입력 오류";
// Takes the field's label first and then the poll period in force, as _save_risk_settings passes
// them.
constexpr std::string_view kWatchPeriodRange =
    "{} 값은 1 이상, 감시 주기(poll_seconds) {} 이하로 입력해주세요.";
constexpr std::string_view kSettingsSaved = "설정이 저장되었습니다.";
constexpr std::string_view kSaveFailedTitle = "저장 실패";
constexpr std::string_view kTossSaveFailed = "토스증권 API 키를 저장하지 못했습니다: {}";
constexpr std::string_view kKakaoKeySaveFailed = "카카오 REST API 키를 저장하지 못했습니다: {}";
// The second line holds because the live settings are replaced before the file is written, so a
// failed write leaves the new values in force.
constexpr std::string_view kSettingsSaveFailed =
    "설정 파일을 저장하지 못했습니다: {}\n바뀐 값은 프로그램을 끌 때까지만 적용됩니다.";
constexpr std::string_view kRestartTitle = "재시작 필요";
constexpr std::string_view kRestoredNotSaved =
    "복원한 설정은 프로그램을 재시작하면 적용됩니다. 재시작하기 전에는 여기서 저장하지 않습니다.";

// Widths are counted in '0' characters of the widget's own font, so they follow the font size:
// with a '0' 8 pixels wide, a label gets 18 * 8 = 144 pixels and an entry 15 * 8 = 120.
constexpr int kLabelChars = 18;
constexpr int kEntryChars = 15;

// The entry's first text: the value as held (10000000, 0.8, 60.0).
QString held_text(const base::Json& value) {
  // A null gives an empty entry rather than the word "null".
  if (value.is_null()) return {};
  if (value.is_number()) return qt_text(base::format_as_held(value));
  // Taken directly, because dumping a string as JSON would put quotes around it.
  if (value.is_string()) return qt_text(value.get_ref<const std::string&>());
  // What is left, such as a boolean or a list, is shown as its JSON text.
  return qt_text(base::dump_json(value, -1));
}

QGroupBox* group(std::string_view caption, QWidget* parent) {
  auto* box = new QGroupBox(qt_text(caption), parent);
  return box;
}

QVBoxLayout* column_in(QGroupBox* box) {
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(10, 10, 10, 10);
  column->setSpacing(0);
  return column;
}

int char_width(const QWidget& widget) {
  return widget.fontMetrics().horizontalAdvance(QLatin1Char('0'));
}

}  // namespace

// The link step is held as a callable that takes a browser opener, so _setup_kakao_auth can copy
// it into its background task without touching the tab from there.
SettingsTab::SettingsTab(App& app, QWidget* parent)
    : QWidget(parent),
      app_(app),
      kakao_link_([](const app::BrowserOpener& open) { return notify::first_time_setup(open); }) {
  // Scrolled, so the tab asks the window for no more height than the other tabs.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* scroll = new QScrollArea(this);
  scroll->setFrameShape(QFrame::NoFrame);
  // Lets the content follow the width of the tab; without it the content would keep its own
  // preferred size.
  scroll->setWidgetResizable(true);
  outer->addWidget(scroll);
  // Two columns read left then right, so all four groups show at the window's
  // 1000 x 700; one column would push the backup group below the fold.
  auto* content = new QWidget(scroll);
  auto* columns = new QHBoxLayout(content);
  columns->setContentsMargins(10, 10, 10, 10);
  columns->setSpacing(10);
  auto* left = new QVBoxLayout;
  auto* right = new QVBoxLayout;
  // Equal stretch gives both columns the same share of the width.
  for (auto* column : {left, right}) {
    column->setSpacing(10);
    columns->addLayout(column, 1);
  }
  left->addWidget(build_toss_group());
  left->addWidget(build_kakao_group());
  right->addWidget(build_risk_group());
  right->addWidget(build_backup_group());
  // The stretch at the foot of each column takes the spare height, so the groups stay at the top
  // at their natural size.
  left->addStretch(1);
  right->addStretch(1);
  // Set last, since a scroll area needs the content's layout in place before it takes the widget;
  // from here it owns the content.
  scroll->setWidget(content);
}

QWidget* SettingsTab::build_toss_group() {
  auto* box = group(kTossGroup, this);
  auto* column = column_in(box);
  toss_status_ = new QLabel(box);
  column->addWidget(toss_status_, 0, Qt::AlignLeft);
  column->addSpacing(6);
  toss_button_ = new QPushButton(qt_text(kTossButton), box);
  column->addWidget(toss_button_, 0, Qt::AlignLeft);
  connect(toss_button_, &QPushButton::clicked, this,
          [this] { guarded(app_.prompter(), [this] { _setup_toss(); }); });
  // Needs toss_status_ to exist, so it comes after the label is made.
  refresh_toss_status();
  return box;
}

QWidget* SettingsTab::build_kakao_group() {
  auto* box = group(kKakaoGroup, this);
  auto* column = column_in(box);
  kakao_status_lbl_ = new QLabel(box);
  column->addWidget(kakao_status_lbl_, 0, Qt::AlignLeft);
  column->addSpacing(6);
  kakao_key_button_ = new QPushButton(qt_text(kKakaoKeyButton), box);
  column->addWidget(kakao_key_button_, 0, Qt::AlignLeft);
  column->addSpacing(4);
  kakao_auth_button_ = new QPushButton(qt_text(kKakaoAuthButton), box);
  column->addWidget(kakao_auth_button_, 0, Qt::AlignLeft);
  column->addSpacing(6);
  kakao_address_hint_ = new QLabel(qt_text(kKakaoAddressHint), box);
  kakao_address_hint_->setWordWrap(true);
  set_text_colour(*kakao_address_hint_, "#888888");
  column->addWidget(kakao_address_hint_);
  kakao_address_ = new LinkAddress(box);
  column->addWidget(kakao_address_);
  // Both stay hidden until show_login_address has an address to offer, and _on_link_result hides
  // them again when the wait ends.
  kakao_address_hint_->hide();
  kakao_address_->hide();
  connect(kakao_key_button_, &QPushButton::clicked, this,
          [this] { guarded(app_.prompter(), [this] { _setup_kakao_key(); }); });
  connect(kakao_auth_button_, &QPushButton::clicked, this,
          [this] { guarded(app_.prompter(), [this] { _setup_kakao_auth(); }); });
  refresh_kakao_status();
  return box;
}

QWidget* SettingsTab::build_risk_group() {
  auto* box = group(kRiskGroup, this);
  auto* column = column_in(box);
  auto* rows = new QGridLayout;
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setHorizontalSpacing(0);
  rows->setVerticalSpacing(4);  // 2 pixels above and below each row
  rows->setColumnStretch(2, 1);
  // Adds one label and entry pair and returns the entry, which the caller keeps for reading back
  // on save.
  const auto add_row = [&](const RiskField& field, const base::Json& value) {
    auto* label = new QLabel(qt_text(field.label), box);
    label->setFixedWidth(kLabelChars * char_width(*label));
    auto* entry = new QLineEdit(held_text(value), box);
    // The settings key doubles as the object name, so an entry can be looked up by the key it
    // edits.
    entry->setObjectName(qt_text(field.key));
    entry->setFixedWidth(kEntryChars * char_width(*entry));
    // A new grid already counts one row, so the first field goes to row 1, the next to row 2; row
    // 0 stays empty.
    const int row = rows->rowCount();
    rows->addWidget(label, row, 0);
    rows->addWidget(entry, row, 1);
    return entry;
  };
  // vars_ must keep the order of kRiskFields: saving pairs vars_[i] with kRiskFields[i], and a
  // refusal names its field by the same index.
  for (const auto& field : kRiskFields)
    vars_.push_back(add_row(field, app_.settings().get(field.key)));
  // A file of an older version lacks the key: the entry shows the default in force.
  watch_period_entry_ = add_row(
      kWatchPeriodField, base::setting_or_extra_default(app_.settings(), kWatchPeriodField.key));
  column->addLayout(rows);
  // The box is made only where the stream client is available. Elsewhere saving finds no box and
  // leaves the stored flag as it was.
  if (market::StreamClient::available()) {
    stream_check_ = new QCheckBox(qt_text(kStreamCheckText), box);
    stream_check_->setObjectName(qt_text(base::kStreamEnabledKey));
    stream_check_->setChecked(base::extra_flag(app_.settings(), base::kStreamEnabledKey));
    column->addWidget(stream_check_, 0, Qt::AlignLeft);
  }
  column->addSpacing(8);
  save_button_ = new QPushButton(qt_text(kSaveButton), box);
  column->addWidget(save_button_, 0, Qt::AlignLeft);
  connect(save_button_, &QPushButton::clicked, this,
          [this] { guarded(app_.prompter(), [this] { _save_risk_settings(); }); });
  return box;
}

// Both buttons hand over to the App; the tab itself neither reads nor writes the backup.
QWidget* SettingsTab::build_backup_group() {
  auto* box = group(kBackupGroup, this);
  auto* row = new QHBoxLayout(box);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(6);
  backup_button_ = new QPushButton(qt_text(kBackupButton), box);
  restore_button_ = new QPushButton(qt_text(kRestoreButton), box);
  row->addWidget(backup_button_);
  row->addWidget(restore_button_);
  row->addStretch(1);
  connect(backup_button_, &QPushButton::clicked, this,
          [this] { guarded(app_.prompter(), [this] { app_.backup_settings(); }); });
  connect(restore_button_, &QPushButton::clicked, this,
          [this] { guarded(app_.prompter(), [this] { app_.restore_settings(); }); });
  return box;
}

void SettingsTab::refresh_toss_status() {
  toss_status_->setText(
      qt_text(fmt::format(kStatusLine, market::is_configured() ? kConfigured : kNotConfigured)));
}

void SettingsTab::refresh_kakao_status() {
  kakao_status_lbl_->setText(qt_text(_kakao_status_text()));
}

// The link is tested before the key: with the order reversed, an account that is linked and has
// its key stored would show as key only.
std::string SettingsTab::_kakao_status_text() const {
  if (notify::is_authorized()) return std::string(kKakaoLinked);
  if (notify::is_key_configured()) return std::string(kKakaoKeyOnly);
  return std::string(kKakaoNotSet);
}

// Asks for the two values, then has them checked in the background; _on_toss_checked stores them
// only if the check has no objection.
void SettingsTab::_setup_toss() {
  // One check at a time; the flag is cleared in _on_toss_checked.
  if (toss_checking_) return;
  app::Prompter& ask = app_.prompter();
  const auto id = ask.ask_text(kTossTitle, kClientIdPrompt);
  // A cancelled prompt and an empty answer both end the step quietly, with nothing changed.
  if (!id || id->empty()) return;
  const auto secret = ask.ask_text(kTossTitle, kClientSecretPrompt, /*masked=*/true);
  if (!secret || secret->empty()) return;
  // One token request before anything is stored, so a typo is told now and
  // not as an empty table later. It may take the request's whole time limit,
  // so it runs off the window thread.
  toss_checking_ = true;
  toss_button_->setEnabled(false);
  toss_status_->setText(qt_text(kTossChecking));
  // The task holds its own share of the window thread, so it can still post its result if the tab
  // is closed while the check runs.
  std::shared_ptr<app::WindowThread> window = app_.window_thread();
  // Everything the task needs is copied in, and `this` is not captured, because the tab may be
  // deleted before the check returns.
  run_in_background([window, id = *id, secret = *secret, check = toss_check_,
                     self = QPointer<SettingsTab>(this)] {
    // No value means the key was accepted. An exception is turned into a refusal too, so a check
    // that could not be completed stores nothing.
    std::optional<std::string> refusal;
    try {
      refusal = check(id, secret);
    } catch (const std::exception& e) {
      refusal = e.what();
    }
    // The pointer to the tab is tested inside the posted call, on the window thread where widgets
    // are deleted, so the tab can't vanish between the test and the call.
    window->post([self, id, secret, refusal] {
      if (self) self->_on_toss_checked(id, secret, refusal);
    });
  });
}

void SettingsTab::_on_toss_checked(const std::string& id, const std::string& secret,
                                   const std::optional<std::string>& refusal) {
  // Released before any message is shown and on every outcome, so the user can try again after a
  // refusal.
  toss_checking_ = false;
  toss_button_->setEnabled(true);
  // Replaces the "checking" text. Nothing has been stored yet, so after a refusal the label shows
  // the state from before the attempt.
  refresh_toss_status();
  app::Prompter& ask = app_.prompter();
  if (refusal) {
    ask.show_error(kTossCheckFailedTitle, fmt::format(kTossCheckFailed, *refusal));
    return;
  }
  try {
    market::setup_credentials(id, secret);
  } catch (const std::exception& e) {
    ask.show_error(kSaveFailedTitle, fmt::format(kTossSaveFailed, e.what()));
    return;
  }
  // Read again because the stored credentials have changed since the first refresh.
  refresh_toss_status();
  ask.show_information(kDoneTitle, kTossSaved);
}

// Stores the key directly, without the server check the other key gets; the login link is a
// separate step that needs this key first.
void SettingsTab::_setup_kakao_key() {
  app::Prompter& ask = app_.prompter();
  const auto key = ask.ask_text(kKakaoKeyTitle, kKakaoKeyPrompt);
  if (!key || key->empty()) return;
  try {
    notify::setup_rest_api_key(*key);
  } catch (const std::exception& e) {
    ask.show_error(kSaveFailedTitle, fmt::format(kKakaoKeySaveFailed, e.what()));
    return;
  }
  refresh_kakao_status();
  ask.show_information(kDoneTitle, kKakaoKeySaved);
}

// Runs the link step in the background and ends in _on_link_result, whether it succeeds, fails or
// throws.
void SettingsTab::_setup_kakao_auth() {
  // A second link attempt is ignored while one is waiting; _on_link_result clears the flag.
  if (link_waiting_) return;
  if (!notify::is_key_configured()) {
    app_.prompter().show_warning(kNeedsSetupTitle, kKeyFirst);
    return;
  }
  link_waiting_ = true;
  kakao_auth_button_->setEnabled(false);
  kakao_status_lbl_->setText(qt_text(kKakaoWaiting));

  // The wait for the browser takes up to two minutes: it runs on a thread of
  // its own, which never keeps the program from ending, and hands the browser
  // and the result back to the window thread.
  std::shared_ptr<app::WindowThread> window = app_.window_thread();
  app::BrowserOpener open = app_.open_browser();
  run_in_background(
      [window, open = std::move(open), link = kakao_link_, self = QPointer<SettingsTab>(this)] {
        std::pair<bool, std::string> result;
        try {
          // The link step calls this opener from the background thread, so it only posts. On the
          // window thread the address is shown first and the browser opened after; the browser is
          // opened even if the tab has gone.
          result = link([window, open, self](const std::string& url) {
            window->post([open, url, self] {
              if (self) self->show_login_address(url);
              open(url);
            });
          });
        } catch (const std::exception& e) {
          // A throw becomes an ordinary failed result, so the button is enabled again and the user
          // gets a message just as for a failure the link step reports itself.
          result = {false, fmt::format(kLinkFailed, e.what())};
        } catch (...) {
          result = {false, fmt::format(kLinkFailed, "")};
        }
        window->post([self, result] {
          if (self) self->_on_link_result(result.first, result.second);
        });
      });
}

// Offers the login address in the tab while the link waits, for use when the browser doesn't open
// by itself.
void SettingsTab::show_login_address(const std::string& url) {
  kakao_address_->set_address(url);
  kakao_address_hint_->show();
  kakao_address_->show();
}

void SettingsTab::_on_link_result(bool ok, const std::string& message) {
  link_waiting_ = false;
  kakao_address_hint_->hide();
  kakao_address_->hide();
  kakao_auth_button_->setEnabled(true);
  refresh_kakao_status();
  if (ok)
    app_.prompter().show_information(kKakaoLinkTitle, message);
  else
    app_.prompter().show_error(kKakaoLinkTitle, message);
}

// Works in a fixed order: check the fields, build a full new record, replace the live settings,
// write the file. A refusal returns before the replacement, with the cursor in the entry at fault.
void SettingsTab::_save_risk_settings() {
  app::Prompter& ask = app_.prompter();
  // After a restore the live settings are not yet the restored ones, so saving them would write
  // over the restored file.
  if (settings_file_restored_) {
    ask.show_information(kRestartTitle, kRestoredNotSaved);
    return;
  }
  // Every field is checked before any is stored: the monitor reads the live
  // record at once, and a refused save must leave it as it was.
  std::array<std::string, kRiskFields.size()> texts;
  for (std::size_t i = 0; i < kRiskFields.size(); ++i) texts[i] = std_text(vars_[i]->text());
  const app::RiskReading reading = app::read_risk_fields(texts);
  // On a refusal, reading.field is the index of the entry at fault, valid for vars_ because texts
  // was filled in the same order.
  if (!reading.refusal.empty()) {
    ask.show_error(kInputErrorTitle, reading.refusal);
    vars_[reading.field]->setFocus();
    vars_[reading.field]->selectAll();
    return;
  }
  const auto& values = reading.values;
  // Typed like the other fields, and refused the same way: named, with the cursor there.
  const auto watch = base::parse_typed_number(std_text(watch_period_entry_->text()));
  const double poll = app::poll_seconds_in_force(app_.settings());
  // The missing value is tested first, since the comparisons read through it. Both ends are
  // allowed: with a poll period of 60, the entries 1 and 60 pass, while 0.5, 61 and text that is
  // no number are refused.
  if (!watch || *watch < 1 || *watch > poll) {
    ask.show_error(kInputErrorTitle, fmt::format(kWatchPeriodRange, kWatchPeriodField.label, poll));
    watch_period_entry_->setFocus();
    watch_period_entry_->selectAll();
    return;
  }
  const double watch_seconds = *watch;
  // Starts from a copy of the whole record, so settings that have no entry in this tab are carried
  // over when it is replaced.
  base::Json record = app_.settings().snapshot();
  for (std::size_t i = 0; i < kRiskFields.size(); ++i)
    record[std::string(kRiskFields[i].key)] = values[i];  // decimals, whole values too
  record[std::string(kWatchPeriodField.key)] = watch_seconds;
  if (stream_check_) record[std::string(base::kStreamEnabledKey)] = stream_check_->isChecked();
  // Replaced in one call with the finished record, so the new values come into force together, and
  // before the write, so they apply even if the file can't be saved.
  app_.settings().replace(std::move(record));
  try {
    base::detail::_save_settings(app_.settings());
  } catch (const std::exception& e) {
    ask.show_error(kSaveFailedTitle, fmt::format(kSettingsSaveFailed, e.what()));
    return;
  }
  ask.show_information(kDoneTitle, kSettingsSaved);
}

}  // namespace gui
