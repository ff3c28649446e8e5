// The settings backup archive and its restore, on real ZIP files: archives the
// program writes, read back with libzip, and archives made here with libzip the
// way another tool (or a hostile sender) could make them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <iostream>
#include <map>
#include <optional>

#include "app/backup_archive.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "market/token_cache.hpp"
#include "support/deep_json.hpp"
#include "support/temp_dir.hpp"

namespace {

using app::BACKUP_FILES;
namespace fs = std::filesystem;

// Drives write_backup, read_backup and restore_backup against files on disk. make_zip and
// members_of use libzip directly, so the program's writer and reader are each checked by something
// other than the other. The Backup fixture points the program's locations into a temporary folder,
// where put_source creates the files to be saved, and tests compare bytes before and after. These
// four constants pick the names by position, so a change in the order of BACKUP_FILES changes what
// each one means.
const std::string kToss = std::string(BACKUP_FILES[0]);
const std::string kKakao = std::string(BACKUP_FILES[1]);
const std::string kSettings = std::string(BACKUP_FILES[2]);
const std::string kPositions = std::string(BACKUP_FILES[3]);

struct Entry {
  std::string name;
  std::string bytes;
  std::optional<zip_uint32_t> unix_mode = {};  // external attributes of a Unix member
};

void make_zip(const fs::path& path, const std::vector<Entry>& entries) {
  int code = 0;
  zip_t* zip = zip_open(base::path_utf8(path).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  ASSERT_NE(zip, nullptr) << code;
  for (const auto& e : entries) {
    // The final 0 leaves the buffer with the caller, and libzip reads it only in zip_close. The
    // entries must therefore live until then, which the reference parameter ensures.
    zip_source_t* source = zip_source_buffer(zip, e.bytes.data(), e.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    ASSERT_GE(index, 0) << zip_strerror(zip);
    // Unix modes sit in the upper 16 bits of the attributes: 0120777, a symbolic link, is 0xA1FF
    // and becomes 0xA1FF0000.
    if (e.unix_mode)
      zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                       *e.unix_mode << 16);
  }
  // The archive is written here, so a write error shows up in this result and not in the calls
  // above.
  ASSERT_EQ(zip_close(zip), 0);
}

struct Member {
  std::string name;
  std::string bytes;
  zip_int32_t method;
};

std::vector<Member> members_of(const fs::path& path) {
  int code = 0;
  // ZIP_CHECKCONS makes libzip apply stricter consistency checks, so an archive whose headers
  // disagree fails to open.
  zip_t* zip = zip_open(base::path_utf8(path).c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  // ASSERT_NE needs a void function; this one returns a value, so it records the failure and then
  // leaves by hand.
  EXPECT_NE(zip, nullptr) << code;
  if (!zip) return {};
  std::vector<Member> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    // st.size is the unpacked size, so one read must fill the buffer exactly.
    std::string bytes(st.size, '\0');
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0);
    EXPECT_EQ(zip_fread(f, bytes.data(), bytes.size()), static_cast<zip_int64_t>(st.size));
    zip_fclose(f);
    out.push_back({st.name, bytes, st.comp_method});
  }
  zip_discard(zip);
  return out;
}

// An unreadable file gives a marker text, so a comparison fails with a visible value instead of
// dereferencing an empty optional.
std::string bytes_of(const fs::path& path) {
  return base::read_file_bytes(path).value_or("<missing>");
}

// Creates missing parent folders and replaces earlier content. The stream is a temporary, so the
// file is closed when the call returns.
void put(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

class Backup : public ::testing::Test {
 protected:
  // Asks the program for the path at each call, so the result follows a later set_locations.
  fs::path source(const std::string& name) { return app::detail::_backup_source_path(name); }
  void put_source(const std::string& name, const std::string& bytes) { put(source(name), bytes); }

  // where_ and out_ are initialised from dir_, so it must stay first; being destroyed last, it
  // also outlives where_.
  test_support::TempDir dir_;
  test_support::ScopedLocations where_{dir_.path()};
  // Only a path: the tests that write here create the folder themselves.
  fs::path out_ = dir_.path() / "out";
};

TEST_F(Backup, ProposedNameCarriesTheLocalDateAsEightDigits) {
  // Noon UTC is 10 September in every zone from UTC-11 to UTC+11.
  const auto noon = base::Instant(std::chrono::sys_days(std::chrono::year(2026) / 9 / 10)) +
                    std::chrono::hours(12);
  // At UTC-11 the clock reads 01:00 and at UTC+11 23:00, both on the 10th. The month must come out
  // padded, as 09.
  EXPECT_EQ(app::backup_file_name(noon), "모루새초단타_설정백업_20260910.zip");
}

TEST_F(Backup, SourcesAreTheSharedCredentialsAndTheProgramFolder) {
  const auto& at = where_.value();
  EXPECT_EQ(source(kToss), at.shared_dir / base::utf8_path(kToss));
  EXPECT_EQ(source(kKakao), at.shared_dir / base::utf8_path(kKakao));
  EXPECT_EQ(source(kSettings), at.program_dir / base::utf8_path(kSettings));
  EXPECT_EQ(source(kPositions), at.program_dir / base::utf8_path(kPositions));
}

TEST_F(Backup, ArchiveHoldsTheExistingFilesUnchangedDeflatedOwnerOnly) {
  struct Case {
    const char* what;
    std::vector<std::string> present;
  };
  const Case cases[] = {
      {"only the settings file", {kSettings}},
      {"all four, in their order", {kPositions, kSettings, kKakao, kToss}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the previous case left; removing a file that is absent is no error.
    for (auto name : BACKUP_FILES) fs::remove(source(std::string(name)));
    // Each file contains its own name, so two members with swapped contents would be noticed.
    for (const auto& name : c.present) put_source(name, "{\"of\": \"" + name + "\"}\n");
    std::vector<std::string> expected;
    // Walks BACKUP_FILES on the outside, so the expected order is the program's: the second case
    // lists the positions file first but expects it last.
    for (auto name : BACKUP_FILES)
      for (const auto& p : c.present)
        if (p == name) expected.push_back(p);
    ASSERT_EQ(app::existing_backup_files(), expected);

    const fs::path target = out_ / "백업.zip";
    fs::create_directories(out_);
    app::write_backup(target, app::existing_backup_files());
    const auto members = members_of(target);
    ASSERT_EQ(members.size(), expected.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
      EXPECT_EQ(members[i].name, expected[i]);
      EXPECT_EQ(members[i].bytes, bytes_of(source(expected[i])));
      EXPECT_EQ(members[i].method, ZIP_CM_DEFLATE);
    }
#ifndef _WIN32  // no mode bits there: the folder's own access rules keep it
    // Exactly 0600 is required; a group or other bit left over from the umask fails the test.
    EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
#endif
  }
}

TEST_F(Backup, ASecondBackupToTheSamePathReplacesTheFirst) {
  const fs::path target = out_ / "b.zip";
  fs::create_directories(out_);
  put_source(kSettings, "{}");
  app::write_backup(target, app::existing_backup_files());
  put_source(kPositions, "[]");
  // The settings file is still in place, so the second archive must hold both files.
  app::write_backup(target, app::existing_backup_files());
  const auto members = members_of(target);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1].name, kPositions);
  for (const auto& entry : fs::directory_iterator(out_))
    EXPECT_EQ(entry.path(), target) << "a temporary file was left";
}

TEST_F(Backup, AFailedWriteLeavesAnEarlierArchiveAsItWas) {
  put_source(kSettings, "{}");
  enum class Folder { missing, writable, read_only };
  struct Case {
    const char* what;
    fs::path target;
    Folder folder;
  };
  // The long name has 248 + 4 = 252 bytes. It fits the 255-byte limit usual on Unix file systems,
  // but leaves just 3 bytes for whatever a temporary name adds.
  const Case cases[] = {
      {"a folder that does not exist", out_ / "missing" / "b.zip", Folder::missing},
      // The temporary file beside the target cannot be named: the write fails before any rename.
      {"no room for the temporary name", out_ / "long" / (std::string(248, 'a') + ".zip"),
       Folder::writable},
      {"a read-only target folder", out_ / "ro" / "b.zip", Folder::read_only},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path folder = c.target.parent_path();
    // Skipped for the missing folder, because put would create it.
    if (c.folder != Folder::missing) put(c.target, "earlier archive");
    if (c.folder == Folder::read_only) {
      // Must come after put. Without the write bit the earlier archive can still be read and
      // listed, but no file can be created beside it.
      fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
      if (::access(base::path_utf8(folder).c_str(), W_OK) ==
          0) {  // root writes into read-only folders
        // Write access is given back before leaving the case, or the temporary folder's contents
        // could not be deleted.
        fs::permissions(folder, fs::perms::owner_all);
        std::cout << "[ SKIPPED  ] " << c.what << ": this user writes into read-only folders\n";
        continue;
      }
    }
    // The settings file exists, so the failure can only come from the target.
    EXPECT_THROW(app::write_backup(c.target, {kSettings}), app::BackupError);
    if (c.folder == Folder::missing) {
      // write_backup must not create the folder on its own.
      EXPECT_FALSE(fs::exists(folder));
      continue;
    }
    EXPECT_EQ(bytes_of(c.target), "earlier archive");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++files;
    EXPECT_EQ(files, 1u) << "a temporary file was left";
    fs::permissions(folder, fs::perms::owner_all);
  }
}

TEST_F(Backup, RestoreTakesOnlyBareKnownNamesAndRefusesBadMembersNamingThem) {
  // An empty JSON array padded to two bytes over the limit: it is valid for the positions file, so
  // size is the only ground for refusal, and the run of spaces packs into a small archive.
  const std::string big = "[" + std::string(app::kMaxBackupMemberBytes, ' ') + "]";
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::vector<std::string> restored;  // when it reads
    std::string refusal;                // when it refuses: a part of the message
  };
  // An empty refusal means the archive must read, even with no usable member: the first case
  // expects an empty list, not an error. In the case that is not JSON, the valid settings member
  // does not save the archive; one bad member refuses it whole.
  const Case cases[] = {
      {"a member inside a folder only", {{"백업/" + kPositions, "[]"}}, {}, ""},
      {"extra members",
       {{"readme.txt", "hello"},
        {kPositions, "[]"},
        {"x/" + kSettings, "{}"},
        {kSettings, "{\"capital\": 5}"}},
       {kPositions, kSettings},
       ""},
      {"a byte-order mark before the JSON", {{kKakao, "\xEF\xBB\xBF{}"}}, {kKakao}, ""},
      {"a member that is not JSON",
       {{kSettings, "{}"}, {kKakao, "{not json"}},
       {},
       kKakao + " 항목"},
      {"an array where an object belongs", {{kToss, "[]"}}, {}, "JSON 객체"},
      {"an object where the list belongs", {{kPositions, "{}"}}, {}, "JSON 배열"},
      {"an oversized member (a ZIP bomb)", {{kPositions, big}}, {}, "바이트를 넘습니다"},
      {"a link", {{kPositions, "[]", 0120777}}, {}, "링크 항목"},
      {"a folder entry under a file's name", {{kSettings, "", 0040755}}, {}, "폴더 항목"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path archive = dir_.path() / "in.zip";
    make_zip(archive, c.entries);
    if (c.refusal.empty()) {
      std::vector<std::string> names;
      for (const auto& m : app::read_backup(archive)) names.push_back(m.name);
      // The names come in the archive's order, not that of BACKUP_FILES: the positions file
      // precedes the settings here, and the settings copy under "x/" is left out.
      EXPECT_EQ(names, c.restored);
    } else {
      try {
        app::read_backup(archive);
        // Reached only when read_backup did not throw.
        ADD_FAILURE() << "accepted";
      } catch (const app::BackupError& e) {
        EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
      }
    }
  }
}

// A small archive whose member nests deeply would pass every other check and
// then fail every start of the program: it is refused, naming the member.
TEST_F(Backup, RestoreRefusesADeeplyNestedMemberNamingIt) {
  for (const std::size_t depth : test_support::kNestingDepths) {
    SCOPED_TRACE(depth);
    const fs::path archive = dir_.path() / "deep.zip";
    // The harmless positions member comes first, so the refusal must name the second member and
    // not just the first one read.
    make_zip(archive, {{kPositions, "[]"},
                       {kSettings, "{" + test_support::nested_member("capital", depth) + "}"}});
    // A depth up to the limit is still accepted, and both members are returned.
    if (depth <= base::kMaxJsonDepth) {
      EXPECT_EQ(app::read_backup(archive).size(), 2u);
      continue;
    }
    try {
      app::read_backup(archive);
      ADD_FAILURE() << "accepted";
    } catch (const app::BackupError& e) {
      // The message is compared whole, with its 100 written out, so a change of the wording or the
      // number has to be made here too.
      EXPECT_EQ(std::string(e.what()),
                "백업 파일의 " + kSettings +
                    " 항목을 복원할 수 없습니다: JSON 중첩이 100단계를 넘습니다");
    }
  }
}

TEST_F(Backup, RestoreRefusesADuplicateNameAndAFileThatIsNotAZip) {
  // libzip will not write two members of one name, so the second name is patched in.
  const fs::path archive = dir_.path() / "dup.zip";
  // The same length as the real name, so patching it in shifts no offset and no stored name length
  // in the archive.
  const std::string twin = kSettings.substr(0, kSettings.size() - 1) + "X";
  make_zip(archive, {{kSettings, "{}"}, {twin, "{\"capital\": -1}"}});
  std::string bytes = bytes_of(archive);
  // A ZIP stores each name in the member's local header and again in the central directory, so
  // every occurrence is replaced. The search can resume at the same position because the patched
  // name no longer matches.
  for (auto at = bytes.find(twin); at != std::string::npos; at = bytes.find(twin, at))
    bytes.replace(at, twin.size(), kSettings);
  put(archive, bytes);
  try {
    app::read_backup(archive);
    ADD_FAILURE() << "accepted";
  } catch (const app::BackupError& e) {
    EXPECT_NE(std::string(e.what()).find(kSettings + " 항목"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("두 번"), std::string::npos) << e.what();
  }

  const fs::path not_zip = dir_.path() / "not.zip";
  // Starts with the signature of a ZIP local header but has no central directory, so a look at the
  // first bytes alone would not refuse it.
  put(not_zip, "PK\x03\x04 this is not an archive");
  EXPECT_THROW(app::read_backup(not_zip), app::BackupError);
  EXPECT_THROW(app::read_backup(dir_.path() / "absent.zip"), app::BackupError);
}

TEST_F(Backup, RoundTripToAnotherComputerKeepsEachReplacedFileAsideAndDropsTheOldToken) {
  put_source(kToss, "{\"client_id\": \"id\", \"client_secret\": \"s\"}");
  put_source(kKakao, "{\"rest_api_key\": \"k\", \"refresh_token\": \"r\"}");
  put_source(kSettings, "{\"capital\": 5000000}");
  put_source(kPositions, "[{\"id\": \"a1\"}]");
  // Read now, because source() points to the other computer's folders once the locations change.
  std::map<std::string, std::string> original;
  for (auto name : BACKUP_FILES) original[std::string(name)] = bytes_of(source(std::string(name)));
  const fs::path archive = dir_.path() / "carry.zip";
  app::write_backup(archive, app::existing_backup_files());

  // The other computer: LOCALAPPDATA unset, no shared folder yet, an older positions file.
  test_support::TempDir other;
  // Kept so that the fixture's locations can be put back at the end.
  const auto saved = base::locations();
  base::set_locations(base::compute_locations(other.path() / "program", std::nullopt));
  fs::create_directories(other.path() / "program");
  // The only file already present there, and so the only one the restore has to keep aside.
  put_source(kPositions, "[]");

  // A token this computer holds for its earlier credentials.
  auto& tokens = market::detail::_token_cache();
  // Puts a token into the cache; without it the check after the restore would pass on a cache that
  // was empty all along.
  tokens.obtain([] { return 1000.0; }, [] { return market::detail::IssuedToken{"old", 3600}; });

  const auto outcome = app::restore_backup(app::read_backup(archive));
  EXPECT_EQ(outcome.failure, "");
  ASSERT_EQ(outcome.restored.size(), 4u);
  EXPECT_FALSE(tokens.snapshot().access_token) << "not used with the restored credentials";
  // With no LOCALAPPDATA the shared folder falls under the program folder, and the restore has to
  // create it.
  EXPECT_EQ(source(kToss),
            other.path() / "program" / base::utf8_path("모루새인베스트") / base::utf8_path(kToss));
  for (const auto& file : outcome.restored) {
    EXPECT_EQ(bytes_of(file.path), original[file.name]) << file.name;
    if (file.name == kPositions) {
      EXPECT_EQ(bytes_of(file.kept_as), "[]");
      // Only the start of the name is compared, as the rest is not fixed by this test.
      EXPECT_TRUE(
          base::path_utf8(file.kept_as.filename()).starts_with(kPositions + ".before-restore-"));
    } else {
      // Nothing was there to replace, so no path is reported.
      EXPECT_TRUE(file.kept_as.empty()) << file.name;
    }
  }
#ifndef _WIN32
  // Restored credentials must be readable by the owner alone, like the archive they came from.
  EXPECT_EQ(fs::status(source(kKakao)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
#endif
  // The locations were changed past the fixture's where_, and the folder they name goes away with
  // `other`.
  base::set_locations(saved);
}

}  // namespace
