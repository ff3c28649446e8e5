// The backup and restore dialogs, from the tab's buttons and from the menu
// "설정": what is asked and shown, what is written, and the save after a
// restore that must not write the old live record over the restored file.
#include <zip.h>

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTest>
#include <fstream>

#include "app/backup_archive.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/settings.hpp"
#include "gui/look.hpp"
#include "gui/settings_tab.hpp"
#include "market/credentials.hpp"
#include "positions/store.hpp"
#include "window_fixture.hpp"

namespace gui_test {
namespace {

namespace fs = std::filesystem;

// Makes the parent folders first, so it works on a path whose folder does not exist yet. Binary
// mode writes the bytes unchanged, and the temporary stream closes at the end of its statement, so
// the file is complete on return.
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A file that cannot be read gives "<missing>", so a comparison fails with readable text instead
// of throwing.
std::string bytes_of(const fs::path& path) {
  return base::read_file_bytes(path).value_or("<missing>");
}

// libzip does not copy the buffers (the last argument 0 leaves them with the caller) and reads
// them only in zip_close, so `files` must outlive that call; hence no temporaries inside the loop.
// ZIP_TRUNCATE lets a test reuse a path, and the UTF-8 flag keeps the Korean member names. A
// failed ASSERT here leaves only this helper, not the test that called it.
void make_zip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& files) {
  int code = 0;
  zip_t* zip = zip_open(base::path_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(zip, nullptr);
  for (const auto& [name, bytes] : files)
    zip_file_add(zip, name.c_str(), zip_source_buffer(zip, bytes.data(), bytes.size(), 0),
                 ZIP_FL_ENC_UTF_8);
  ASSERT_EQ(zip_close(zip), 0);
}

class SettingsBackup : public WindowTest {
 protected:
  gui::SettingsTab& tab() { return *logged_in_window().settings_tab(); }
  // Triggers the first entry with this text in a top-level menu; submenus are not searched. It
  // reads window_ directly, so tab() must have been called before. The failure line is reached
  // only when nothing matched.
  void menu_entry(const char* text) {
    for (QAction* menu : window_->menuBar()->actions())
      if (menu->menu())
        for (QAction* entry : menu->menu()->actions())
          if (entry->text() == gui::qt_text(text)) return entry->trigger();
    ADD_FAILURE() << "no menu entry " << text;
  }
  // Message boxes only, in the order shown: file dialogs and yes/no questions are left out. The
  // list grows over a test until the prompter is cleared, so a later box is found at the next
  // index.
  std::vector<app::PromptCall> boxes() {
    std::vector<app::PromptCall> out;
    for (const auto& call : prompter_->calls())
      if (call.kind == "information" || call.kind == "warning" || call.kind == "error")
        out.push_back(call);
    return out;
  }
};

TEST_F(SettingsBackup, NothingToBackUpWarnsWithoutADialog) {
  QTest::mouseClick(tab().backup_button(), Qt::LeftButton);
  // The prompter records file dialogs too, so a single call, the warning, proves that no path was
  // asked for.
  ASSERT_EQ(prompter_->calls().size(), 1u);
  EXPECT_EQ(prompter_->calls()[0].kind, "warning");
  EXPECT_EQ(prompter_->calls()[0].title, "백업할 항목 없음");
  EXPECT_EQ(prompter_->calls()[0].text, "아직 저장된 설정이 없어 백업할 내용이 없습니다.");
}

TEST_F(SettingsBackup, BackupProposesTheDatedNameAddsZipAndSaysItHoldsSecrets) {
  gui::SettingsTab& t = tab();
  market::setup_credentials("id", "secret");
  put(base::SETTINGS_PATH(), "{}");
  // nullopt plays the user cancelling the file dialog. The one recorded call is then the dialog
  // itself, with no box after it.
  prompter_->file_answers = {std::nullopt};
  QTest::mouseClick(t.backup_button(), Qt::LeftButton);  // cancelled: nothing
  ASSERT_EQ(prompter_->calls().size(), 1u);
  EXPECT_EQ(prompter_->calls()[0].title, "설정 백업 파일 저장");
  EXPECT_EQ(prompter_->calls()[0].text, app::backup_file_name(base::system_now()));

  // The chosen name has a blank, Korean letters and no extension, so the suffix has to be added by
  // the backup.
  const fs::path chosen = dir_.path() / "내 백업";
  prompter_->file_answers = {chosen};
  menu_entry("설정 백업(내보내기)");
  fs::path written = chosen;
  // += extends the file name itself; /= would make ".zip" an entry inside a folder.
  written += ".zip";
  ASSERT_TRUE(fs::exists(written));
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "백업 완료");
  // Just the two files that exist are listed, the credentials and the settings stored above, and
  // the path shown is the one with the added suffix.
  EXPECT_EQ(shown[0].text,
            "다음 설정을 백업했습니다:\n\n토스api_설정.json\n초단타_설정.json\n\n저장 위치:\n" +
                base::path_utf8(written) +
                "\n\n이 파일에는 API 키와 카카오 토큰 같은 비밀 정보가 들어 있습니다. 안전한 곳에 "
                "보관하고 다른 사람에게 보내지 마세요.");
}

TEST_F(SettingsBackup, AFailedBackupShowsAnErrorAndNeverDone) {
  gui::SettingsTab& t = tab();
  put(base::SETTINGS_PATH(), "{}");
  // The folder "missing" is never created, so the archive cannot be written there.
  prompter_->file_answers = {dir_.path() / "missing" / "b.zip"};
  QTest::mouseClick(t.backup_button(), Qt::LeftButton);
  const auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "error");
  EXPECT_EQ(shown[0].title, "백업 실패");
  // Only the start is compared, because the reason after the colon depends on the cause of the
  // failure.
  EXPECT_TRUE(shown[0].text.starts_with("백업 파일을 만들지 못했습니다: ")) << shown[0].text;
}

TEST_F(SettingsBackup, RestoreAsksWritesAndThenSaveWaitsForTheRestart) {
  gui::SettingsTab& t = tab();
  const fs::path archive = dir_.path() / "carry.zip";
  const std::string restored_settings = "{\"capital\": 3000000}";
  // note.txt is not a known setting: the question below must leave it out, and the restore must go
  // on without it.
  make_zip(archive,
           {{"note.txt", "x"}, {"포지션.json", "[]"}, {"초단타_설정.json", restored_settings}});
  // Only the positions file exists before the restore, so it is the one with an earlier version to
  // keep; the settings file is new.
  put(positions::POSITIONS_PATH(), "[{\"old\": true}]");

  prompter_->file_answers = {archive};
  prompter_->yes_no_answers = {false};
  menu_entry("설정 복원(가져오기)");
  const auto asked = prompter_->calls_of("yes_no");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].title, "설정 복원");
  EXPECT_EQ(
      asked[0].text,
      "다음 설정을 현재 설정에 덮어씁니다:\n\n포지션.json\n초단타_설정.json\n\n계속하시겠습니까?");
  // After a "no", the old positions are untouched and the settings file has not appeared.
  EXPECT_EQ(bytes_of(positions::POSITIONS_PATH()), "[{\"old\": true}]");
  EXPECT_FALSE(fs::exists(base::SETTINGS_PATH()));
  EXPECT_TRUE(boxes().empty());

  prompter_->file_answers = {archive};
  prompter_->yes_no_answers = {true};
  QTest::mouseClick(t.restore_button(), Qt::LeftButton);
  EXPECT_EQ(bytes_of(positions::POSITIONS_PATH()), "[]");
  EXPECT_EQ(bytes_of(base::SETTINGS_PATH()), restored_settings);
  auto shown = boxes();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].title, "복원 완료");
  // The check stops at "before-restore-" because the rest of the kept file's name varies.
  EXPECT_TRUE(
      shown[0].text.starts_with("설정을 복원했습니다. 프로그램을 재시작해주세요.\n\n"
                                "바뀌기 전 파일은 같은 폴더에 다음 이름으로 남겨 "
                                "두었습니다:\n포지션.json.before-restore-"))
      << shown[0].text;

  // The live record still holds the old values; a save would undo the restore.
  QTest::mouseClick(t.save_button(), Qt::LeftButton);
  shown = boxes();
  // The first box is still the one from the restore; the second belongs to this click on save.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].title, "재시작 필요");
  EXPECT_EQ(shown[1].text,
            "복원한 설정은 프로그램을 재시작하면 적용됩니다. 재시작하기 전에는 여기서 저장하지 "
            "않습니다.");
  // The restored file holds nothing but a capital of 3000000, so writing the live record over it
  // would change these bytes.
  EXPECT_EQ(bytes_of(base::SETTINGS_PATH()), restored_settings);
}

TEST_F(SettingsBackup, ArchivesThatCannotBeRestoredWriteNothing) {
  gui::SettingsTab& t = tab();
  // This file must survive each case unchanged, while the settings file, which is not created
  // here, must stay absent.
  put(positions::POSITIONS_PATH(), "[]");
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // none: not a ZIP at all
    std::string kind, title, text;
  };
  // In the second case the settings member is valid and comes first, yet it must not be written
  // either: one bad member refuses the whole archive.
  const Case cases[] = {
      {"a member inside a folder only",
       {{"old/포지션.json", "[{}]"}},
       "warning",
       "복원할 항목 없음",
       "선택한 파일에서 인식 가능한 설정 항목을 찾지 못했습니다."},
      {"a good member beside a bad one",
       {{"초단타_설정.json", "{}"}, {"포지션.json", "{\"not\": \"a list\"}"}},
       "error",
       "복원 실패",
       "백업 파일의 포지션.json 항목을 복원할 수 없습니다: 포지션 목록(JSON 배열)이 아닙니다"},
      {"not a ZIP at all",
       {},
       "error",
       "복원 실패",
       "ZIP 백업 파일이 아니거나 손상된 파일입니다: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Drops the calls of the case before, so that the count of one box below holds for each case
    // alone.
    prompter_->clear();
    const fs::path archive = dir_.path() / "in.zip";
    if (c.files.empty())
      put(archive, "not a zip");
    else
      make_zip(archive, c.files);
    prompter_->file_answers = {archive};
    // A yes is ready although no question is expected: if one were asked, the restore would go
    // ahead and the checks below would catch it.
    prompter_->yes_no_answers = {true};
    QTest::mouseClick(t.restore_button(), Qt::LeftButton);
    EXPECT_TRUE(prompter_->calls_of("yes_no").empty());
    const auto shown = boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].kind, c.kind);
    EXPECT_EQ(shown[0].title, c.title);
    EXPECT_TRUE(shown[0].text.starts_with(c.text)) << shown[0].text;
    EXPECT_EQ(bytes_of(positions::POSITIONS_PATH()), "[]");
    EXPECT_FALSE(fs::exists(base::SETTINGS_PATH()));
    prompter_->yes_no_answers.clear();
  }
}

}  // namespace
}  // namespace gui_test
