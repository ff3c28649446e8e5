// The password file: its exact format, verification, unreadable files, and the
// preparation of the password folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "app/password.hpp"
#include "base/json_file.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using app::detail::_hash_password;
using app::detail::_save_password;
using app::detail::_verify_password;

// Member order matters: where_ and file_ are both built from dir_, so dir_ must be declared first,
// and it is destroyed last. The fixture creates no password file, so each test starts with file_
// absent.
class Password : public ::testing::Test {
 protected:
  test_support::TempDir dir_;
  test_support::ScopedLocations where_{dir_.path()};
  fs::path file_ = dir_.path() / "app_auth.dat";
};

TEST_F(Password, HashIsSha256OfTheSaltTextThenThePassword) {
  EXPECT_EQ(_hash_password("1234", "00112233445566778899aabbccddeeff"),
            "f377124b2c2ffeb096001d94cb0e3df86fbe20ad9981335bc624b960d4d80924");
  EXPECT_EQ(_hash_password("", "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(Password, SavedFileIsOneLineOfSaltColonHashAndEverySaveDrawsANewSalt) {
  _save_password("비밀번호", file_);
  const auto first = base::read_file_bytes(file_);
  ASSERT_TRUE(first);
  // regex_match needs the whole content to match, so even a trailing newline in the saved file
  // would fail here.
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9a-f]{32}:[0-9a-f]{64}")));
  // The salt takes characters 0 to 31 and the colon sits at 32, so the hash starts at 33.
  // Recomputing it from the stored salt ties the two halves together.
  EXPECT_EQ(first->substr(33), _hash_password("비밀번호", first->substr(0, 32)));
  EXPECT_TRUE(_verify_password("비밀번호", file_));
  // The same password without its last syllable: a matching prefix is not enough.
  EXPECT_FALSE(_verify_password("비밀번", file_));

  _save_password("비밀번호", file_);
  EXPECT_NE(base::read_file_bytes(file_), first);
  EXPECT_TRUE(_verify_password("비밀번호", file_));
#ifndef _WIN32
  const auto perms = fs::status(file_).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
#endif
}

TEST_F(Password, WhiteSpaceAroundTheLineIsIgnored) {
  _save_password("abcd", file_);
  const std::string line = *base::read_file_bytes(file_);
  // Padding goes only outside the line: two spaces before, then a space, a CRLF and an empty line
  // after.
  base::write_file_atomically(file_, "  " + line + " \r\n\n");
  EXPECT_TRUE(_verify_password("abcd", file_));
}

TEST_F(Password, MissingOrUnreadableFilesNeverVerifyAndAreLeftInPlace) {
  EXPECT_FALSE(_verify_password("abcd", file_));

  const std::string salt = "00112233445566778899aabbccddeeff";
  const std::string hash = _hash_password("abcd", salt);
  // Each row is derived from one salt and hash that do match "abcd", so a rejection comes from the
  // form of the content and not from a wrong password.
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"no separator", salt + hash},
      {"short salt", salt.substr(1) + ":" + hash},
      {"short hash", salt + ":" + hash.substr(1)},
      {"upper-case hash", salt + ":" +
                              [&] {
                                std::string up = hash;
                                // Works on a copy, because the later rows and the final check
                                // still need the lower-case hash. The cast to unsigned char keeps
                                // std::toupper defined for negative char values.
                                for (char& c : up)
                                  c = static_cast<char>(
                                      std::toupper(static_cast<unsigned char>(c)));
                                return up;
                              }()},
      {"not UTF-8", salt + ":" + hash.substr(0, 63) + "\xff"},
      {"second line", salt + ":" + hash + "\nmore"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::write_file_atomically(file_, c.content);
    EXPECT_FALSE(_verify_password("abcd", file_));
    EXPECT_EQ(base::read_file_bytes(file_), c.content);
  }
  // The control for the table: the unaltered pair verifies.
  base::write_file_atomically(file_, salt + ":" + hash);
  EXPECT_TRUE(_verify_password("abcd", file_));
}

TEST_F(Password, PreparationCopiesAProgramFolderFileIntoThePasswordFolder) {
  const auto& where = where_.value();
  const fs::path old_copy = where.program_dir / "app_auth.dat";
  _save_password("old-one", old_copy);
  // Set a day back so that a copy stamped with the current time could not pass the comparison
  // below.
  const auto old_time = fs::last_write_time(old_copy) - std::chrono::hours(24);
  fs::last_write_time(old_copy, old_time);

  const fs::path file = app::prepare_password_folder();
  EXPECT_EQ(file, where.password_dir / "app_auth.dat");
  EXPECT_TRUE(_verify_password("old-one", file));
  EXPECT_EQ(fs::last_write_time(file), old_time);
  EXPECT_TRUE(fs::exists(old_copy));

  // A password folder that already holds a file keeps it.
  _save_password("new-one", file);
  // The program folder still holds "old-one", so a second copy over the file would make "new-one"
  // fail to verify.
  EXPECT_EQ(app::prepare_password_folder(), file);
  EXPECT_TRUE(_verify_password("new-one", file));
}

TEST_F(Password, APasswordFolderThatCannotBeCreatedFallsBackToTheProgramFolder) {
  const auto& where = where_.value();
  fs::create_directories(where.shared_dir);
  // A regular file at the folder's path blocks its creation without any change of permissions.
  base::write_file_atomically(where.password_dir, "a file where the folder should be");
  EXPECT_EQ(app::prepare_password_folder(), where.program_dir / "app_auth.dat");
}

}  // namespace
