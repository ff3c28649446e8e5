/*
 * Decides where the password file lives, writes it and checks an entered password against it. The
 * path from prepare_password_folder is what saving and verifying are meant to be given. Both go
 * through the same hash function, so a change to its input or digit format makes existing files
 * stop matching.
 */
#include "app/password.hpp"

#include <openssl/sha.h>

#include <algorithm>
#include <system_error>

#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/random.hpp"
#include "base/text.hpp"

namespace app {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kSaltDigits = 2 * kSaltBytes;
constexpr std::size_t kHashDigits = 2 * SHA256_DIGEST_LENGTH;
// Far beyond the 97 bytes of a valid file; anything larger is not ours.
constexpr std::size_t kMaxPasswordFileBytes = 4096;

// Upper-case digits are refused because the stored hash is later compared as text with lower-case
// output.
bool is_lower_hex(std::string_view text, std::size_t digits) {
  return text.size() == digits && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// Copies `from` to `to` with its modification time; false on any failure.
bool copy_with_times(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Without an overwrite option copy_file fails when the target exists, so an existing password
  // file is never replaced here.
  std::error_code ec;
  if (!std::filesystem::copy_file(from, to, ec) || ec) return false;
  const auto written = std::filesystem::last_write_time(from, ec);
  if (!ec) std::filesystem::last_write_time(to, written, ec);
  return true;  // a lost time stamp leaves a working copy
}

}  // namespace

// A file already in the password folder wins over the program folder's copy, which is only read,
// never removed. The error-code overloads of exists return false on an error, so a file whose
// status cannot be read counts as absent.
std::filesystem::path prepare_password_folder() {
  const base::Locations where = base::locations();
  const auto fallback = where.program_dir / base::utf8_path(kPasswordFileName);
  std::error_code ec;
  std::filesystem::create_directories(where.password_dir, ec);
  if (ec || !std::filesystem::is_directory(where.password_dir, ec)) return fallback;
  const auto file = where.password_dir / base::utf8_path(kPasswordFileName);
  if (std::filesystem::exists(fallback, ec) && !std::filesystem::exists(file, ec)) {
    if (!copy_with_times(fallback, file)) return fallback;
  }
  return file;
}

namespace detail {

// The salt goes in as its 32 hex characters, not as the 16 bytes behind them. The digest is turned
// into a string with an explicit length, since it may contain zero bytes.
std::string _hash_password(std::string_view password, std::string_view salt) {
  std::string input;
  input.reserve(salt.size() + password.size());
  input.append(salt).append(password);
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  return base::to_hex(std::string(reinterpret_cast<const char*>(digest), sizeof digest));
}

// Each save draws a new salt, so saving the same password twice gives different lines.
void _save_password(std::string_view password, const std::filesystem::path& file) {
  const std::string salt = base::to_hex(base::secure_random_bytes(kSaltBytes));
  base::write_file_atomically(file, salt + ":" + _hash_password(password, salt),
                              /*private_file=*/true);
}

bool _verify_password(std::string_view password, const std::filesystem::path& file) {
  const auto bytes = base::read_file_bytes(file, kMaxPasswordFileBytes);
  if (!bytes) return false;
  const std::string line = base::trim(*bytes);
  const auto colon = line.find(':');
  if (colon == std::string::npos) return false;
  // Both views point into `line`, which must outlive them. Calling substr on the string itself
  // would make a temporary and leave the view dangling. A second colon would fall into the hash
  // part and fail the digit check.
  const std::string_view salt = std::string_view(line).substr(0, colon);
  const std::string_view stored = std::string_view(line).substr(colon + 1);
  // Hex digits alone, so a file that is not UTF-8 fails here too.
  if (!is_lower_hex(salt, kSaltDigits) || !is_lower_hex(stored, kHashDigits)) return false;
  return _hash_password(password, salt) == stored;
}

}  // namespace detail
}  // namespace app
