/*
 * Puts the notifier's settings behind one shared file handle, from which the paths, the key checks
 * and the saves all work. The checks load through the handle at each call and keep no copy here.
 */
#include "notify/config.hpp"

#include "base/text.hpp"

namespace notify {

const base::SharedConfigFile& config_file() {
  static const base::SharedConfigFile file{std::string(kConfigFileName)};
  return file;
}

std::filesystem::path SHARED_CONFIG_DIR() {
  return config_file().shared_dir();
}
std::filesystem::path SHARED_CONFIG_PATH() {
  return config_file().shared_path();
}
std::filesystem::path CONFIG_PATH() {
  return config_file().program_path();
}

void setup_rest_api_key(std::string_view rest_api_key,
                        std::optional<std::string_view> client_secret) {
  const std::string key = base::trim(rest_api_key);
  const std::string secret = client_secret ? base::trim(*client_secret) : std::string();
  config_file().update([&](base::Json& config) {
    config["rest_api_key"] = key;
    // An absent or blank secret leaves a stored one in place, so this call cannot remove it.
    if (!secret.empty()) config["client_secret"] = secret;
  });
}

bool is_key_configured() {
  return !base::text_member(detail::_load_config(), "rest_api_key").empty();
}

bool is_authorized() {
  // Both members come from one load, so they describe the same state of the file.
  const base::Json config = detail::_load_config();
  return !base::text_member(config, "rest_api_key").empty() &&
         !base::text_member(config, "refresh_token").empty();
}

namespace detail {

base::Json _load_config() {
  return config_file().load();
}

void _save_config(const base::Json& config) {
  config_file().save(config);
}

}  // namespace detail

}  // namespace notify
