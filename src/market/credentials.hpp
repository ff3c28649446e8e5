#pragma once
// The market-data API credentials file 토스api_설정.json. The shared copy in the
// per-user folder is the one in force and the only one written; the maker's
// other programs read and write it too, so every write keeps their keys.
#include <filesystem>
#include <string>

#include "base/json.hpp"

namespace market {

std::filesystem::path SHARED_CONFIG_DIR();   // base::locations().shared_dir
std::filesystem::path SHARED_CONFIG_PATH();  // SHARED_CONFIG_DIR() / "토스api_설정.json"
std::filesystem::path CONFIG_PATH();         // program_dir / "토스api_설정.json"

// Stores both keys (blanks around them removed) in the shared copy and clears
// the cached token, so the next request asks for one with the new keys.
// Throws when the file cannot be written; the cached token is kept then.
void setup_credentials(const std::string& client_id, const std::string& client_secret);
// The credentials file was replaced by other means (a restore): the token
// issued under the earlier credentials is forgotten, as after setup_credentials.
void credentials_replaced();

// True when the file (read afresh) holds a non-empty client_id and client_secret.
bool is_configured();

namespace detail {

inline constexpr const char* kCredentialsFileName = "토스api_설정.json";

// The configuration object; empty when nothing can be read. Never throws.
base::Json _load_config();

// Rewrites the shared copy whole. Throws on a write failure.
void _save_config(const base::Json& config);

}  // namespace detail
}  // namespace market
