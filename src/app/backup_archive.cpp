/*
 * Saves the program's own files into a ZIP and puts them back. write_backup() reads each file
 * under its owner's lock, builds the archive in memory and writes it in one atomic step. Restoring
 * takes two calls: read_backup() checks every known member and returns the bytes, then
 * restore_backup() writes them, keeping a copy of each file it replaces. BACKUP_FILES ties the
 * parts together: a name's position in it decides the lock, the path, the expected JSON type and
 * whether the file is private.
 */
#include "app/backup_archive.hpp"

#include <zip.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/platform.hpp"
#include "base/shared_config_file.hpp"
#include "market/credentials.hpp"
#include "notify/config.hpp"
#include "positions/store.hpp"

namespace app {
namespace {

constexpr std::string_view kNamePattern = "모루새초단타_설정백업_{:04}{:02}{:02}.zip";
constexpr std::string_view kReadFailed = "{}을(를) 읽지 못했습니다";
constexpr std::string_view kTooLargeToBackUp =
    "{}이(가) 너무 커서 백업하지 않았습니다 ({}바이트 초과)";
constexpr std::string_view kArchiveFailed = "백업 파일을 만들지 못했습니다: {}";
constexpr std::string_view kNotAZip = "ZIP 백업 파일이 아니거나 손상된 파일입니다: {}";
constexpr std::string_view kMemberRefused = "백업 파일의 {} 항목을 복원할 수 없습니다: {}";
constexpr std::string_view kWhyFolder = "폴더 항목입니다";
constexpr std::string_view kWhyLink = "링크 항목입니다";
constexpr std::string_view kWhyDuplicate = "같은 이름의 항목이 두 번 들어 있습니다";
constexpr std::string_view kWhyTooLarge = "크기가 {}바이트를 넘습니다";
constexpr std::string_view kWhyUnreadable = "압축을 풀 수 없습니다 ({})";
constexpr std::string_view kWhyNotJson = "JSON 형식이 아닙니다";
constexpr std::string_view kWhyNotList = "포지션 목록(JSON 배열)이 아닙니다";
constexpr std::string_view kWhyNotObject = "설정 객체(JSON 객체)가 아닙니다";
constexpr std::string_view kRestoreFailed = "{}을(를) 복원하지 못했습니다: {}";
constexpr std::string_view kAlreadyRestored = " (이미 복원한 파일: {})";

// File types in the upper half of a Unix member's external attributes.
constexpr std::uint32_t kUnixTypeMask = 0170000;
constexpr std::uint32_t kUnixDirectory = 0040000;
constexpr std::uint32_t kUnixLink = 0120000;

// Depends on the position store being the fourth entry of BACKUP_FILES; reordering that list
// changes locks and content checks.
bool is_positions(std::string_view name) {
  return name == BACKUP_FILES[3];
}

bool is_backup_name(std::string_view name) {
  for (auto known : BACKUP_FILES)
    if (name == known) return true;
  return false;
}

// Runs `work` under the lock that the file's owner holds for its own changes:
// the KakaoTalk renewals of the monitoring worker, the peak updates of the
// position store. The settings file has one writer, the window thread.
void under_owner_lock(std::string_view name, const std::function<void()>& work) {
  if (name == BACKUP_FILES[0]) {
    std::lock_guard lock(base::SharedConfigFile(market::detail::kCredentialsFileName).mutex());
    work();
  } else if (name == BACKUP_FILES[1]) {
    std::lock_guard lock(notify::config_file().mutex());
    work();
  } else if (is_positions(name)) {
    positions::under_store_lock(work);
  } else {
    work();
  }
}

// Discards rather than closes, so an archive abandoned by an exception is dropped without writing
// anything.
struct ZipCloser {
  void operator()(zip_t* zip) const { zip_discard(zip); }
};
struct SourceFreer {
  void operator()(zip_source_t* source) const { zip_source_free(source); }
};
struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipPtr = std::unique_ptr<zip_t, ZipCloser>;
using SourcePtr = std::unique_ptr<zip_source_t, SourceFreer>;
using FilePtr = std::unique_ptr<zip_file_t, FileCloser>;

std::string error_text(zip_error_t* error) {
  return zip_error_strerror(error);
}

// The archive of `files` (name, bytes), made whole in memory.
std::string build_archive(const std::vector<std::pair<std::string, std::string>>& files) {
  zip_error_t error;
  zip_error_init(&error);
  SourcePtr buffer(zip_source_buffer_create(nullptr, 0, 0, &error));
  if (!buffer) throw BackupError(fmt::format(kArchiveFailed, error_text(&error)));
  // On success the archive takes over one reference to the source; on failure `buffer` still owns
  // it alone.
  ZipPtr zip(zip_open_from_source(buffer.get(), ZIP_CREATE | ZIP_TRUNCATE, &error));
  if (!zip) throw BackupError(fmt::format(kArchiveFailed, error_text(&error)));
  // Without this extra reference, both zip_close() and `buffer` would release the same one.
  zip_source_keep(buffer.get());  // the archive's bytes are read from it after the close
  for (const auto& [name, bytes] : files) {
    // The final 0 means libzip neither copies nor frees the bytes. They are read during
    // zip_close(), so `files` must stay unchanged until then.
    zip_source_t* member = zip_source_buffer(zip.get(), bytes.data(), bytes.size(), 0);
    const zip_int64_t index =
        member ? zip_file_add(zip.get(), name.c_str(), member, ZIP_FL_ENC_UTF_8) : -1;
    // Adding a name twice fails here as well, since no overwrite flag is given. A source that was
    // not added still belongs to the caller and must be freed; an added one belongs to the
    // archive.
    if (index < 0) {
      if (member) zip_source_free(member);
      throw BackupError(fmt::format(kArchiveFailed, error_text(zip_get_error(zip.get()))));
    }
    if (zip_set_file_compression(zip.get(), static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 0) !=
        0)
      throw BackupError(fmt::format(kArchiveFailed, error_text(zip_get_error(zip.get()))));
  }
  // Compression and writing into the buffer happen in this call. When it fails the handle stays
  // valid, so its error can be read and ZipCloser discards it.
  if (zip_close(zip.get()) != 0)
    throw BackupError(fmt::format(kArchiveFailed, error_text(zip_get_error(zip.get()))));
  zip.release();  // closed: freed by zip_close

  zip_stat_t st;
  zip_stat_init(&st);
  // The finished size must be known and the source opened before reading; the || chain stops at
  // the first step that fails.
  if (zip_source_stat(buffer.get(), &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
      zip_source_open(buffer.get()) != 0)
    throw BackupError(fmt::format(kArchiveFailed, error_text(zip_source_error(buffer.get()))));
  std::string out(st.size, '\0');
  const zip_int64_t n = zip_source_read(buffer.get(), out.data(), out.size());
  zip_source_close(buffer.get());
  // A short read counts as a failure, so a truncated archive is never returned.
  if (n < 0 || static_cast<zip_uint64_t>(n) != st.size)
    throw BackupError(fmt::format(kArchiveFailed, error_text(zip_source_error(buffer.get()))));
  return out;
}

std::string refusal(std::string_view name, std::string_view why) {
  return fmt::format(kMemberRefused, name, why);
}

// Why a member's external attributes make it unfit, or empty.
std::string_view kind_refusal(zip_t* zip, zip_uint64_t index) {
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(zip, index, 0, &opsys, &attributes) != 0) return {};
  if (opsys == ZIP_OPSYS_UNIX) {
    // Unix keeps the file mode in the upper 16 bits: a mode of 0120777 masked with 0170000 gives
    // 0120000, a link, while 0100644 gives 0100000 and passes.
    const std::uint32_t type = (attributes >> 16) & kUnixTypeMask;
    if (type == kUnixDirectory) return kWhyFolder;
    if (type == kUnixLink) return kWhyLink;
  }
  if (attributes & 0x10u) return kWhyFolder;  // the MS-DOS directory bit
  return {};
}

// At most kMaxBackupMemberBytes of the member; absent beyond that, whatever
// its header declared.
std::string read_member(zip_t* zip, zip_uint64_t index, std::string_view name) {
  FilePtr file(zip_fopen_index(zip, index, 0));
  if (!file)
    throw BackupError(refusal(name, fmt::format(kWhyUnreadable, error_text(zip_get_error(zip)))));
  std::string out;
  char buf[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(file.get(), buf, sizeof buf);
    if (n < 0)
      throw BackupError(
          refusal(name, fmt::format(kWhyUnreadable, error_text(zip_file_get_error(file.get())))));
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Checked after each chunk of up to 64 KiB, so memory use passes the limit by one chunk at
    // most, however far the member would expand.
    if (out.size() > kMaxBackupMemberBytes)
      throw BackupError(refusal(name, fmt::format(kWhyTooLarge, kMaxBackupMemberBytes)));
  }
  return out;
}

void check_content(std::string_view name, std::string_view bytes) {
  // Only this view is shortened; the member keeps its byte order mark and is restored byte for
  // byte.
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);  // as the file readers allow
  base::Json value;
  try {
    value = base::parse_json(bytes);
  } catch (const base::JsonTooDeep& e) {
    throw BackupError(refusal(name, e.what()));
  } catch (const std::exception&) {
    throw BackupError(refusal(name, kWhyNotJson));
  }
  // The position store must be an array and every other file an object; the fields inside are not
  // examined here.
  if (is_positions(name) && !value.is_array()) throw BackupError(refusal(name, kWhyNotList));
  if (!is_positions(name) && !value.is_object()) throw BackupError(refusal(name, kWhyNotObject));
}

std::string local_stamp() {
  const std::tm t = base::platform::local_time(std::time(nullptr));
  // tm_year counts from 1900 and tm_mon from 0, so 125, 2 and 7 at 09:05:02 give
  // "20250307-090502".
  return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                     t.tm_hour, t.tm_min, t.tm_sec);
}

// Copies `path` to a fresh side name; empty when there is no file to keep.
// The copy keeps the file's permissions (the credentials stay owner-only).
std::filesystem::path keep_beside(const std::filesystem::path& path, const std::string& stamp) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return {};
  // The first copy has no number; if that name is taken, the next ones end in -2, -3 and so on.
  for (int n = 1;; ++n) {
    auto side = path;
    side += std::string(kRestoreSideMark) + stamp + (n == 1 ? "" : fmt::format("-{}", n));
    if (std::filesystem::exists(side, ec)) continue;
    // With copy_options::none an existing target is an error, so a name taken since the check
    // above is not overwritten.
    std::filesystem::copy_file(path, side, std::filesystem::copy_options::none);  // throws
    return side;
  }
}

}  // namespace

// The first two entries of BACKUP_FILES are the market credentials and the KakaoTalk
// configuration. restore_backup() uses the answer to choose private file permissions.
bool holds_secrets(const std::vector<std::string>& names) {
  for (const auto& name : names)
    if (name == BACKUP_FILES[0] || name == BACKUP_FILES[1]) return true;
  return false;
}

std::string backup_file_name(base::Instant now) {
  const auto day = base::local_date(now);
  return fmt::format(kNamePattern, static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                     static_cast<unsigned>(day.day()));
}

// The result follows the order of BACKUP_FILES; a file whose existence cannot be determined is
// left out.
std::vector<std::string> existing_backup_files() {
  std::vector<std::string> out;
  for (auto name : BACKUP_FILES) {
    std::error_code ec;
    if (std::filesystem::exists(detail::_backup_source_path(name), ec)) out.emplace_back(name);
  }
  return out;
}

// Takes all the files or none: the first that cannot be read throws before the target is touched.
// Each file is locked only while it is read, so the archive is not a snapshot of one moment across
// files.
void write_backup(const std::filesystem::path& target, const std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& name : names) {
    std::optional<std::string> bytes;
    // Taken under the owner's lock, so no half of a load-change-save goes in.
    under_owner_lock(name, [&] {
      bytes = base::read_file_bytes(detail::_backup_source_path(name), kMaxBackupMemberBytes);
    });
    if (!bytes) {
      std::error_code ec;
      // The reader gives no reason for its empty result, so the size is looked up to tell a file
      // over the limit from an unreadable one.
      const auto size = std::filesystem::file_size(detail::_backup_source_path(name), ec);
      if (!ec && size > kMaxBackupMemberBytes)
        throw BackupError(fmt::format(kTooLargeToBackUp, name, kMaxBackupMemberBytes));
      throw BackupError(fmt::format(kReadFailed, name));
    }
    files.emplace_back(name, std::move(*bytes));
  }
  const std::string archive = build_archive(files);
  try {
    // The archive is written as a private file whichever names were chosen, since it may hold
    // credentials.
    base::write_file_atomically(target, archive, /*private_file=*/true);
  } catch (const std::exception& e) {
    throw BackupError(fmt::format(kArchiveFailed, e.what()));
  }
}

// Any unfit known member refuses the whole archive, before restore_backup() has changed a file.
// Unknown names are skipped, so an archive without any known name gives an empty list rather than
// an error.
std::vector<BackupMember> read_backup(const std::filesystem::path& archive) {
  int code = 0;
  ZipPtr zip(zip_open(base::path_utf8(archive).c_str(), ZIP_RDONLY, &code));
  if (!zip) throw BackupError(fmt::format(kNotAZip, base::path_utf8(archive)));
  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0) throw BackupError(fmt::format(kNotAZip, base::path_utf8(archive)));

  std::vector<BackupMember> out;
  std::set<std::string, std::less<>> seen;
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), i, 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      throw BackupError(fmt::format(kNotAZip, base::path_utf8(archive)));
    const std::string name = st.name;
    // Only the bare names count: a name with a folder part never reaches a path.
    if (!is_backup_name(name)) continue;
    // Two members of one name would leave it open which of them is restored, so the second is
    // refused.
    if (!seen.insert(name).second) throw BackupError(refusal(name, kWhyDuplicate));
    if (auto why = kind_refusal(zip.get(), i); !why.empty()) throw BackupError(refusal(name, why));
    // The declared size allows an early refusal without unpacking; read_member() applies the same
    // limit to the bytes that really come out.
    if ((st.valid & ZIP_STAT_SIZE) && st.size > kMaxBackupMemberBytes)
      throw BackupError(refusal(name, fmt::format(kWhyTooLarge, kMaxBackupMemberBytes)));
    std::string bytes = read_member(zip.get(), i, name);
    check_content(name, bytes);
    out.push_back({name, std::move(bytes)});
  }
  return out;
}

// Expects members from read_backup(), as the contents are not checked again. Files are replaced
// one after another without a rollback: the first failure ends the run, and its text names the
// files already restored.
RestoreOutcome restore_backup(const std::vector<BackupMember>& members) {
  // Taken once, so the side copies of one restore share the same stamp.
  const std::string stamp = local_stamp();
  RestoreOutcome out;
  auto& done = out.restored;
  for (const auto& member : members) {
    RestoredFile file{member.name, detail::_backup_source_path(member.name), {}};
    try {
      under_owner_lock(member.name, [&] {
        std::filesystem::create_directories(file.path.parent_path());
        // The copy comes before the write, and a failed copy throws, so no existing file is
        // replaced without one. Both steps run under the owner's lock, so the owner cannot change
        // the file between them.
        file.kept_as = keep_beside(file.path, stamp);
        base::write_file_atomically(file.path, member.bytes, holds_secrets({member.name}));
        // Called only after the new credentials are on disk, and still under their lock.
        if (member.name == BACKUP_FILES[0]) market::credentials_replaced();
      });
    } catch (const std::exception& e) {
      std::string text = fmt::format(kRestoreFailed, member.name, e.what());
      if (!done.empty()) {
        std::string names;
        for (const auto& d : done) names += (names.empty() ? "" : ", ") + d.name;
        text += fmt::format(kAlreadyRestored, names);
      }
      out.failure = std::move(text);
      return out;
    }
    // Reached only after a complete write, so the list in the failure text never includes the file
    // that failed.
    done.push_back(std::move(file));
  }
  return out;
}

namespace detail {

// Backup and restore both resolve names here, so a file returns to the place it was read from. The
// first two have paths set by their own modules; the others lie in the program folder.
std::filesystem::path _backup_source_path(std::string_view name) {
  if (name == BACKUP_FILES[0]) return market::SHARED_CONFIG_PATH();
  if (name == BACKUP_FILES[1]) return notify::SHARED_CONFIG_PATH();
  return base::locations().program_dir / base::utf8_path(name);
}

}  // namespace detail
}  // namespace app
