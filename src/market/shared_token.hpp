#pragma once
// The access token shared by the user's programs on one computer (the window,
// the console monitor, the health check). The server keeps one valid token
// per client and revokes the previous one whenever a new one is issued, so
// each program asking for its own would revoke the others'. The current token
// lives in an owner-only file in the per-user folder, read and written under
// a lock file that the programs take in turn: a program reads it before it
// issues, and after the server refused a token it reads it again (another
// program may have renewed it) before it issues anew.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "market/token_cache.hpp"

namespace market::detail {

inline constexpr const char* kSharedTokenFileName = "토스api_토큰.json";
inline constexpr const char* kSharedTokenLockName = "토스api_토큰.lock";

std::filesystem::path _shared_token_path();
std::filesystem::path _shared_token_lock_path();

struct SharedToken {
  std::string access_token;
  double expires_at = 0;  // seconds since the Unix epoch
};

// The token in the file for `client_id`, when there is one. Never throws.
std::optional<SharedToken> _read_shared_token(const std::string& client_id);

// Under the lock: the file's token for `client_id` when it is not `refused`
// and is still `now` before its renewal time; otherwise the outcome of
// `issue`, written to the file for the others. A failure to write the file
// costs the others the token, not this program.
IssuedToken _shared_or_issued(const std::string& client_id, double now,
                              const std::optional<std::string>& refused,
                              const std::function<IssuedToken()>& issue);

// Removes the shared token (new credentials: the next request issues one
// with them). Never throws.
void _forget_shared_token();

}  // namespace market::detail
