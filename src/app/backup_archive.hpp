#pragma once
// The settings backup: the two shared credentials files, the settings file and
// the positions file in one ZIP archive (bare member names, Deflate), and the
// restore of such an archive onto another computer. Window-free; the window
// asks the questions and shows the boxes (gui/app_backup.cpp).
//
// A restore checks every member it would use before it writes anything, then
// replaces each file atomically under the lock its owner holds for its own
// changes, keeping the replaced file beside it under a side name.
#include <array>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"

namespace app {

// The files a backup can hold, in the order they are written.
inline constexpr std::array<std::string_view, 4> BACKUP_FILES = {
    "토스api_설정.json", "카카오_설정.json", "초단타_설정.json", "포지션.json"};

// The largest member a restore takes (and so the largest file a backup puts in):
// the system's own files stay far below it, a ZIP bomb does not.
inline constexpr std::size_t kMaxBackupMemberBytes = 8u << 20;

// Suffix of the copy a restore keeps of each file it replaces: "<name>.before-restore-<stamp>".
inline constexpr std::string_view kRestoreSideMark = ".before-restore-";

// A backup or restore that cannot be done; the text is for the user.
class BackupError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True when one of `names` is a credentials file (the client secret, the
// KakaoTalk tokens): such a file is written owner-only, and the user is told.
bool holds_secrets(const std::vector<std::string>& names);

// "모루새초단타_설정백업_YYYYMMDD.zip" with the computer's local date of `now`.
std::string backup_file_name(base::Instant now);

// The names of BACKUP_FILES whose file exists, in that order.
std::vector<std::string> existing_backup_files();

// Writes an archive of `names` (each read from its _backup_source_path) to
// `target`, owner-only where the platform allows. The archive is made whole in
// memory and replaces `target` only once it is complete, so a failure leaves an
// earlier file there as it was. Throws BackupError.
void write_backup(const std::filesystem::path& target, const std::vector<std::string>& names);

struct BackupMember {
  std::string name;   // one of BACKUP_FILES
  std::string bytes;  // as stored in the archive
};

// The members of `archive` named exactly as one of BACKUP_FILES, in archive
// order, each checked: not a folder or link, not a second member of the same
// name, at most kMaxBackupMemberBytes, JSON of the kind its file holds (a list
// for the positions, an object for the others). Empty when none qualifies.
// Throws BackupError for a file that is not a readable ZIP archive and for the
// first member that fails a check (naming it and why).
std::vector<BackupMember> read_backup(const std::filesystem::path& archive);

struct RestoredFile {
  std::string name;
  std::filesystem::path path;
  std::filesystem::path kept_as;  // the replaced file's copy; empty when there was none
};

struct RestoreOutcome {
  std::vector<RestoredFile> restored;  // in the order written
  std::string failure;  // empty on success; else names the file and the files already restored
};

// Writes each member over its file, in the given order, and stops at the first
// failure; the files written before it stay written.
RestoreOutcome restore_backup(const std::vector<BackupMember>& members);

namespace detail {

// Where `name` of BACKUP_FILES is read from and restored to: the shared copies
// of the two credentials files, the program folder for the rest.
std::filesystem::path _backup_source_path(std::string_view name);

}  // namespace detail
}  // namespace app
