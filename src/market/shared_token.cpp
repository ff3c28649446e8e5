/*
 * Shares one access token between programs through a JSON file with a lock file beside it.
 * _shared_or_issued() takes the lock, looks for a usable token and, when there is none, issues one
 * and writes it back. The lock is held across all these steps, so a program that waited for it
 * finds the token the other has just stored.
 */
#include "market/shared_token.hpp"

#include <system_error>

#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/numbers.hpp"
#include "base/platform.hpp"
#include "market/credentials.hpp"

namespace market::detail {

std::filesystem::path _shared_token_path() {
  return SHARED_CONFIG_DIR() / base::utf8_path(kSharedTokenFileName);
}

std::filesystem::path _shared_token_lock_path() {
  return SHARED_CONFIG_DIR() / base::utf8_path(kSharedTokenLockName);
}

// Gives nothing when the file is unreadable, belongs to another client_id or lacks a usable field,
// so the caller handles these cases alike.
std::optional<SharedToken> _read_shared_token(const std::string& client_id) {
  const auto file = base::read_json_file(_shared_token_path());
  if (!file || !file->is_object()) return std::nullopt;
  const auto text = [&](const char* key) -> std::string {
    const auto it = file->find(key);
    return it != file->end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const auto expires = file->find("expires_at");
  if (text("client_id") != client_id || text("access_token").empty() || expires == file->end() ||
      !expires->is_number())
    return std::nullopt;
  return SharedToken{text("access_token"), expires->get<double>()};
}

// `now` must be on the same clock as expires_at. The file stores the moment of expiry, the result
// the seconds left: a shared token with expires_at 4600 handed out at 1000 has 3600.
IssuedToken _shared_or_issued(const std::string& client_id, double now,
                              const std::optional<std::string>& refused,
                              const std::function<IssuedToken()>& issue) {
  std::error_code ec;
  std::filesystem::create_directories(SHARED_CONFIG_DIR(), ec);
  std::optional<base::platform::FileLock> lock;
  try {
    lock.emplace(_shared_token_lock_path());
  } catch (const std::exception&) {
    // No lock to be had (a folder that cannot be written): this program goes
    // on alone, as it would without other programs.
    return issue();
  }
  // A refused token is passed over even if its time has not run out; with no refused token the
  // comparison excludes nothing.
  if (const auto shared = _read_shared_token(client_id);
      shared && shared->access_token != refused &&
      now < shared->expires_at - TokenCache::kRenewMarginSeconds)
    return {shared->access_token, shared->expires_at - now};
  IssuedToken issued = issue();
  // A failed write is ignored because the issued token still serves this program.
  try {
    base::write_json_file(_shared_token_path(),
                          base::Json{{"client_id", client_id},
                                     {"access_token", issued.access_token},
                                     {"expires_at", now + issued.expires_in}},
                          {.indent = 2, .private_file = true});
  } catch (const std::exception&) {
  }
  return issued;
}

void _forget_shared_token() {
  std::error_code ec;
  // With no file there is nothing to forget, and the lock is not taken.
  if (!std::filesystem::exists(_shared_token_path(), ec)) return;
  try {
    const base::platform::FileLock lock(_shared_token_lock_path());
    std::filesystem::remove(_shared_token_path(), ec);
  } catch (const std::exception&) {
  }
}

}  // namespace market::detail
