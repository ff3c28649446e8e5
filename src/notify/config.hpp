#pragma once
// The KakaoTalk configuration file 카카오_설정.json: the REST API key, the
// optional client secret and the tokens. The maker's other programs read and
// write the same shared copy, so every change is a whole load-change-save that
// keeps keys this program does not know.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/shared_config_file.hpp"

namespace notify {

inline constexpr std::string_view kConfigFileName = "카카오_설정.json";

// The one handle on the file; its mutex() serialises this process's changes.
const base::SharedConfigFile& config_file();

std::filesystem::path SHARED_CONFIG_DIR();
std::filesystem::path SHARED_CONFIG_PATH();
std::filesystem::path CONFIG_PATH();  // the program-folder copy, read only once

// Registers the key (and the secret, when a non-empty one is given), both with
// surrounding blanks removed. Stored tokens and a stored secret stay. Throws on
// a write failure.
void setup_rest_api_key(std::string_view rest_api_key,
                        std::optional<std::string_view> client_secret = std::nullopt);

bool is_key_configured();
bool is_authorized();

namespace detail {

// A load and a whole rewrite, each under the file's lock (SharedConfigFile takes
// it). A change of some keys goes through config_file().update(), which keeps the others.
base::Json _load_config();
void _save_config(const base::Json& config);

}  // namespace detail

}  // namespace notify
