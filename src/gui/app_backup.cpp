// The dialogs of the settings backup and restore, started from the menu "설정"
// and from the settings tab; the archive work is app/backup_archive.
#include <fmt/format.h>

#include "app/backup_archive.hpp"
#include "base/locations.hpp"
#include "gui/app_window.hpp"
#include "gui/settings_tab.hpp"

namespace gui {
namespace {

constexpr std::string_view kNothingTitle = "백업할 항목 없음";
constexpr std::string_view kNothingText = "아직 저장된 설정이 없어 백업할 내용이 없습니다.";
constexpr std::string_view kSaveTitle = "설정 백업 파일 저장";
constexpr std::string_view kBackupDoneTitle = "백업 완료";
constexpr std::string_view kBackupDoneText = "다음 설정을 백업했습니다:\n\n{}\n\n저장 위치:\n{}";
constexpr std::string_view kSecretsNote =
    "\n\n이 파일에는 API 키와 카카오 토큰 같은 비밀 정보가 들어 있습니다. 안전한 곳에 보관하고 "
    "다른 사람에게 보내지 마세요.";
constexpr std::string_view kBackupFailedTitle = "백업 실패";
constexpr std::string_view kOpenTitle = "설정 백업 파일 선택";
constexpr std::string_view kNoneTitle = "복원할 항목 없음";
constexpr std::string_view kNoneText = "선택한 파일에서 인식 가능한 설정 항목을 찾지 못했습니다.";
constexpr std::string_view kAskTitle = "설정 복원";
constexpr std::string_view kAskText =
    "다음 설정을 현재 설정에 덮어씁니다:\n\n{}\n\n계속하시겠습니까?";
constexpr std::string_view kRestoreDoneTitle = "복원 완료";
constexpr std::string_view kRestoreDoneText = "설정을 복원했습니다. 프로그램을 재시작해주세요.";
constexpr std::string_view kKeptNote =
    "\n\n바뀌기 전 파일은 같은 폴더에 다음 이름으로 남겨 두었습니다:\n{}";
constexpr std::string_view kRestoreFailedTitle = "복원 실패";
constexpr std::string_view kZipExtension = ".zip";

// Used by both the save and the open dialog.
const app::FileFilter kZipFilter{"ZIP 파일", "*.zip"};

// Puts a line break between the entries and none after the last: "a" and "b" give "a\nb".
std::string one_per_line(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : "\n") + line;
  return out;
}

}  // namespace

// Looks for something to back up before it asks for a place, so the user is not asked in vain.
// Cancelling the file dialog ends it without a message.
void App::backup_settings() {
  const std::vector<std::string> names = app::existing_backup_files();
  if (names.empty()) {
    prompter().show_warning(kNothingTitle, kNothingText);
    return;
  }
  // The app's own clock, if one is set, also decides the time used for the proposed file name.
  const base::Instant now = clock() ? clock()() : base::system_now();
  auto target = prompter().ask_save_file(kSaveTitle, app::backup_file_name(now), kZipFilter);
  if (!target) return;
  // Only a name without an extension is completed: "backup" becomes "backup.zip", while
  // "backup.dat" stays as typed.
  if (!target->has_extension()) *target += std::string(kZipExtension);
  try {
    app::write_backup(*target, names);
  } catch (const std::exception& e) {
    prompter().show_error(kBackupFailedTitle, e.what());
    return;
  }
  std::string text = fmt::format(kBackupDoneText, one_per_line(names), base::path_utf8(*target));
  // The warning about secrets depends on which files went into this backup, not on the archive's
  // place.
  if (app::holds_secrets(names)) text += kSecretsNote;
  prompter().show_information(kBackupDoneTitle, text);
}

// Reads the whole archive and asks the user before it changes anything; up to the yes, each way
// out leaves the current settings as they were.
void App::restore_settings() {
  const auto archive = prompter().ask_open_file(kOpenTitle, kZipFilter);
  if (!archive) return;
  std::vector<app::BackupMember> members;
  try {
    members = app::read_backup(*archive);
  } catch (const std::exception& e) {
    prompter().show_error(kRestoreFailedTitle, e.what());
    return;
  }
  // An archive that could be read but gave no members is a warning, not an error.
  if (members.empty()) {
    prompter().show_warning(kNoneTitle, kNoneText);
    return;
  }
  std::vector<std::string> names;
  for (const auto& m : members) names.push_back(m.name);
  if (!prompter().ask_yes_no(kAskTitle, fmt::format(kAskText, one_per_line(names)))) return;

  // A failure comes back in the outcome beside the files already restored, so the loop below
  // handles those before the failure is shown.
  const app::RestoreOutcome outcome = app::restore_backup(members);
  std::vector<std::string> kept;
  for (const auto& file : outcome.restored) {
    // The comparison goes by position: reordering BACKUP_FILES would make the tab hear of the
    // wrong file.
    if (file.name == app::BACKUP_FILES[2] && settings_tab_)
      settings_tab_->note_settings_file_restored();
    // The file name is enough, since the note says that it lies in the same folder. A file with no
    // kept predecessor is left out of the note.
    if (!file.kept_as.empty()) kept.push_back(base::path_utf8(file.kept_as.filename()));
  }
  // What was written before a failure stays written (and the tab knows of it).
  if (!outcome.failure.empty()) {
    prompter().show_error(kRestoreFailedTitle, outcome.failure);
    return;
  }
  std::string text(kRestoreDoneText);
  if (!kept.empty()) text += fmt::format(kKeptNote, one_per_line(kept));
  prompter().show_information(kRestoreDoneTitle, text);
}

}  // namespace gui
