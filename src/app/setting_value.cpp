/*
 * Reads one setting as a number and rethrows the parser's NumberError as a SettingError with a
 * prefix.
 */
#include "app/setting_value.hpp"

#include "base/numbers.hpp"

namespace app {

double number_setting(const base::AppSettings& settings, std::string_view key) {
  try {
    return base::to_number(settings.get(key), key);
  } catch (const base::NumberError& e) {
    throw SettingError(std::string("설정 ") + e.what());
  }
}

}  // namespace app
