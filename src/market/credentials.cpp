/*
 * Keeps the client id and secret of the market-data API in a settings file and drops the tokens
 * obtained with keys that were replaced. Reads, writes and paths all go through one
 * SharedConfigFile object, created on first use.
 */
#include "market/credentials.hpp"

#include "base/locations.hpp"
#include "base/shared_config_file.hpp"
#include "base/text.hpp"
#include "market/shared_token.hpp"
#include "market/token_cache.hpp"

namespace market {
namespace {

const base::SharedConfigFile& config_file() {
  static const base::SharedConfigFile file(detail::kCredentialsFileName);
  return file;
}

}  // namespace

std::filesystem::path SHARED_CONFIG_DIR() {
  return config_file().shared_dir();
}
std::filesystem::path SHARED_CONFIG_PATH() {
  return config_file().shared_path();
}
std::filesystem::path CONFIG_PATH() {
  return config_file().program_path();
}

void setup_credentials(const std::string& client_id, const std::string& client_secret) {
  const std::string id = base::trim(client_id);
  const std::string secret = base::trim(client_secret);
  // The callback sets its two members and leaves the rest of `config` alone, whereas _save_config
  // is handed a whole object.
  config_file().update([&](base::Json& config) {
    config["client_id"] = id;
    config["client_secret"] = secret;
  });
  // Must follow the update: if the tokens were dropped first, a request in between could fetch and
  // cache one with the old keys. When the update throws, the tokens are kept.
  credentials_replaced();
}

void credentials_replaced() {
  // Both copies have to go. With the cache alone cleared, the next _get_access_token could pick
  // the old token up again from the shared one.
  detail::_token_cache().clear();
  detail::_forget_shared_token();
}

// Tells only that both texts are present; whether the server accepts them is for check_credentials
// to find out.
bool is_configured() {
  const base::Json config = detail::_load_config();
  return !base::text_member(config, "client_id").empty() &&
         !base::text_member(config, "client_secret").empty();
}

namespace detail {

base::Json _load_config() {
  return config_file().load();
}

void _save_config(const base::Json& config) {
  config_file().save(config);
}

}  // namespace detail
}  // namespace market
