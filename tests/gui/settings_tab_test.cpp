// The settings tab on the window thread: status lines before and after storing
// credentials and the KakaoTalk key, cancelled dialogs, the risk fields as held,
// the all-or-nothing save with its range checks, and failed writes as boxes.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "base/json_file.hpp"
#include "base/settings.hpp"
#include "gui/look.hpp"
#include "gui/settings_tab.hpp"
#include "market/credentials.hpp"
#include "notify/config.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

namespace fs = std::filesystem;

class SettingsTab : public WindowTest {
 protected:
  gui::SettingsTab& tab() { return *logged_in_window().settings_tab(); }
  static void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
  static std::string text_of(QLabel* label) { return gui::std_text(label->text()); }
  // Field kRiskFields.size() is the watch period, below the risk fields.
  void type(std::size_t field, const char* text) {
    // Needs a window, so tab() comes first. With seven risk fields, indexes 0 to 6 pick one of
    // them and 7 falls through to the watch period.
    const auto& t = *window_->settings_tab();
    QLineEdit* entry = field < t.vars().size() ? t.vars()[field] : t.watch_period_entry();
    // The field already shows the live value, and keyClicks would add to it: "0.5" typed into
    // "0.8" would not read as 0.5.
    entry->clear();
    QTest::keyClicks(entry, text);
  }
  // Leaves out the text prompts, which the prompter records as well, so a test can count the boxes
  // alone.
  std::vector<app::PromptCall> boxes() {
    std::vector<app::PromptCall> out;
    for (const auto& call : prompter_->calls())
      if (call.kind == "information" || call.kind == "warning" || call.kind == "error")
        out.push_back(call);
    return out;
  }
};

TEST_F(SettingsTab, StatusLinesChangeAfterStoringWithoutARestart) {
  gui::SettingsTab& t = tab();
  EXPECT_EQ(text_of(t.toss_status_label()), "현재 상태: 미설정");
  EXPECT_EQ(text_of(t.kakao_status_lbl()), gui::kKakaoNotSet);

  // The market-data keys, checked with the server first, are in the
  // concurrency tests; stored by another program, they show at the next start.

  prompter_->text_answers = {" KEY-1 "};
  // The answer has a blank on each side; the stored key below must have lost both.
  click(t.kakao_key_button());
  // Read from the same tab object as before the click, so the line was refreshed in place and not
  // by building a new window.
  EXPECT_EQ(text_of(t.kakao_status_lbl()), gui::kKakaoKeyOnly);
  EXPECT_EQ(notify::detail::_load_config().value("rest_api_key", ""), "KEY-1");

  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "완료");
  EXPECT_EQ(shown[0].text,
            "카카오 REST API 키가 저장되었습니다. 이어서 [카카오 로그인 연동]을 눌러주세요.");
}

TEST_F(SettingsTab, CancelledOrEmptyDialogsStoreNothingAndSayNothing) {
  gui::SettingsTab& t = tab();
  using Answers = std::deque<std::optional<std::string>>;
  // The keys are asked for one after the other: the first two lists cancel or leave empty the
  // secret, the last two the ID. Those hold one answer, since the second prompt must not come.
  for (const Answers& answers :
       {Answers{"id-1", std::nullopt}, Answers{"id-1", ""}, Answers{std::nullopt}, Answers{""}}) {
    prompter_->text_answers = answers;
    click(t.toss_button());
  }
  prompter_->text_answers = {std::nullopt};
  click(t.kakao_key_button());
  // Checks for the files themselves, because even an empty record written to disk would count as
  // something stored.
  EXPECT_FALSE(fs::exists(market::SHARED_CONFIG_PATH()));
  EXPECT_FALSE(fs::exists(notify::SHARED_CONFIG_PATH()));
  EXPECT_EQ(text_of(t.toss_status_label()), "현재 상태: 미설정");
  EXPECT_TRUE(boxes().empty());
}

TEST_F(SettingsTab, LinkingBeforeAKeyIsRegisteredWarnsAndOpensNoBrowser) {
  gui::SettingsTab& t = tab();
  click(t.kakao_auth_button());
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "warning");
  EXPECT_EQ(shown[0].title, "설정 필요");
  EXPECT_EQ(shown[0].text, "먼저 REST API 키를 등록해주세요.");
  // Gives a worker started by mistake time to ask for the browser; checked at once, opened_ could
  // be empty just because the worker had not got that far.
  wait_ms(100);
  EXPECT_TRUE(opened_.empty());
  EXPECT_TRUE(t.kakao_auth_button()->isEnabled());
}

TEST_F(SettingsTab, FieldsShowTheLiveValuesAsHeld) {
  gui::SettingsTab& t = tab();
  std::vector<std::string> shown;
  for (auto* entry : t.vars()) shown.push_back(gui::std_text(entry->text()));
  // The capital and 60 are held as whole numbers and show no decimal point, while 1.0 keeps its
  // own. The positions are the field indexes that the save test uses: 0 is the capital, 1 the stop
  // loss, 3 the second take-profit, 6 the daily limit.
  EXPECT_EQ(shown, (std::vector<std::string>{"10000000", "0.8", "1.0", "1.8", "0.6", "60", "0.7"}));
  // The settings file of an older version lacks the key: the default in force.
  EXPECT_EQ(gui::std_text(t.watch_period_entry()->text()), "2");
}

TEST_F(SettingsTab, SaveStoresAllSevenAsDecimalsOrNothing) {
  // The upper limit is not fixed: it is the poll_seconds in force, 20 in these cases.
  const std::string kWatchRange =
      "청산 감시 주기(초) 값은 1 이상, 감시 주기(poll_seconds) 20 이하로 입력해주세요.";
  struct Case {
    const char* what;
    std::size_t field;
    const char* text;
    std::string refusal;  // empty: accepted
  };
  // Each case changes one field and leaves the rest at their defaults. So 0.5 in field 3 is
  // refused against the first take-profit of 1, and a watch period of 20 passes while 21 does not,
  // as the limit itself is allowed.
  const Case cases[] = {
      {"the defaults unchanged", 0, "10000000", ""},
      {"blanks around a number", 1, " 0.5 ", ""},
      {"a sign and an exponent", 0, "+1e7", ""},
      {"thousands separators in the capital", 0, "20,000,000", ""},
      {"text in the fourth field", 3, "abc", "2차 익절(%) 값을 숫자로 정확히 입력해주세요."},
      {"a negative capital", 0, "-5000000",
       "운용자금(원) 값은 100,000 이상 100,000,000,000 이하로 입력해주세요."},
      {"a daily limit that never trips", 6, "500",
       "일일 손실한도(%) 값은 0.1 이상 10 이하로 입력해주세요."},
      {"a second take-profit below the first", 3, "0.5",
       "2차 익절(%) 값(0.5)은 1차 익절(%) 값(1)보다 커야 합니다."},
      {"a watch period of three seconds", 7, "3", ""},
      {"a watch period of poll_seconds", 7, "20", ""},
      {"a watch period under a second", 7, "0.5", kWatchRange},
      {"a watch period past poll_seconds", 7, "21", kWatchRange},
      {"a watch period that is text", 7, "fast", kWatchRange},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The window goes and the file is removed before tab() builds a new one, so each case starts
    // from the defaults. Otherwise the 20,000,000 accepted in one case would be loaded in the
    // next, and the check that a refusal leaves no file would fail.
    window_.reset();
    fs::remove(base::SETTINGS_PATH());
    prompter_->clear();
    gui::SettingsTab& t = tab();
    // Taken before typing, so the comparison after a refusal covers the whole record and not just
    // the field in question.
    const base::Json before = window_->settings().snapshot();
    type(c.field, c.text);
    click(t.save_button());
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    if (!c.refusal.empty()) {
      EXPECT_EQ(shown[0].kind, "error");
      EXPECT_EQ(shown[0].title, "입력 오류");
      EXPECT_EQ(shown[0].text, c.refusal);
      EXPECT_EQ(window_->settings().snapshot(), before) << "a refused save changed the record";
      EXPECT_FALSE(fs::exists(base::SETTINGS_PATH()));
      if (c.field < t.vars().size()) {  // the watch period's field is not one of vars()
        // Keyboard focus can only be checked in an active window; where the desktop did not
        // activate it, the check passes without looking.
        EXPECT_TRUE(t.vars()[c.field]->hasFocus() || !t.isActiveWindow()) << "the field refused";
      }
      continue;
    }
    EXPECT_EQ(shown[0].kind, "information");
    EXPECT_EQ(shown[0].title, "완료");
    EXPECT_EQ(shown[0].text, "설정이 저장되었습니다.");
    const auto stored = base::read_json_file(base::SETTINGS_PATH());
    ASSERT_TRUE(stored);
    // The file and the live record must agree after a save, including keys that have no field
    // here.
    EXPECT_EQ(*stored, window_->settings().snapshot());
    // The capital and the 60 minutes start as whole numbers, so this shows that a save turns even
    // untouched fields into decimals.
    for (const auto& field : gui::kRiskFields)
      EXPECT_TRUE((*stored)[std::string(field.key)].is_number_float()) << field.key;
    EXPECT_EQ(window_->settings().get("poll_seconds"), 20) << "a key the tab does not show";
  }
  // The last accepted case wrote the defaults, with their decimal points.
  window_.reset();
  fs::remove(base::SETTINGS_PATH());
  click(tab().save_button());
  const std::string written = base::read_file_bytes(base::SETTINGS_PATH()).value_or("");
  // Searches the raw text, because 10000000 and 10000000.0 compare equal once parsed. The comma
  // after 0.8 further down also rules out a longer tail such as 0.80000000000000004.
  EXPECT_NE(written.find("\"capital\": 10000000.0"), std::string::npos) << written;
  EXPECT_NE(written.find("\"max_holding_minutes\": 60.0"), std::string::npos) << written;
  EXPECT_NE(written.find("\"stop_loss_pct\": 0.8,"), std::string::npos) << written;
  EXPECT_NE(written.find("\"position_watch_seconds\": 2.0"), std::string::npos) << written;
  EXPECT_EQ(window_->settings().get("stop_loss_pct"), 0.8);
  // The stream's check box: on for a file without the key, saved as it is left.
  gui::SettingsTab& shown = tab();
  // The tab may have no such box; the stream checks are then skipped.
  if (QCheckBox* stream = shown.stream_check()) {
    EXPECT_TRUE(stream->isChecked());
    stream->setChecked(false);
    click(shown.save_button());
    const auto saved = base::read_json_file(base::SETTINGS_PATH());
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)["stream_enabled"], false);
    // The live record must follow the box too, not only the file.
    EXPECT_FALSE(base::extra_flag(window_->settings(), base::kStreamEnabledKey));
  }
}

TEST_F(SettingsTab, FailedWritesShowTheReasonInAnErrorBox) {
  // The tab is built before the folders are put in place, so it starts from the defaults and only
  // the writes meet them.
  gui::SettingsTab& t = tab();
  // A folder where each file belongs: every write fails.
  fs::create_directories(base::SETTINGS_PATH());
  fs::create_directories(market::SHARED_CONFIG_PATH());
  fs::create_directories(notify::SHARED_CONFIG_PATH());
  type(1, "0.5");
  click(t.save_button());
  prompter_->text_answers = {"KEY"};
  click(t.kakao_key_button());

  const auto shown = boxes();
  // One box for each click, in click order: the settings first, then the Kakao key.
  ASSERT_EQ(shown.size(), 2u);
  for (const auto& box : shown) {
    EXPECT_EQ(box.kind, "error");
    EXPECT_EQ(box.title, "저장 실패");
  }
  // Only the fixed start is compared; the reason that follows comes from the failed write.
  EXPECT_TRUE(shown[0].text.starts_with("설정 파일을 저장하지 못했습니다: ")) << shown[0].text;
  EXPECT_TRUE(shown[1].text.starts_with("카카오 REST API 키를 저장하지 못했습니다: "))
      << shown[1].text;
  // The checked values stay in force for the run.
  EXPECT_EQ(window_->settings().get("stop_loss_pct"), 0.5);
  EXPECT_EQ(text_of(t.toss_status_label()), "현재 상태: 미설정");
}

}  // namespace
}  // namespace gui_test
