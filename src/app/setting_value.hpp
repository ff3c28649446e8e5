#pragma once
// Reading one number from the live settings record. The settings file is not
// checked on loading, so a value the user broke by hand only shows up here,
// as an error that names the setting.
#include <stdexcept>
#include <string_view>

#include "base/settings.hpp"

namespace app {

class SettingError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The value of `key`, read afresh: a JSON number or numeric text. Throws
// SettingError ("설정 'poll_seconds' 값이 숫자가 아닙니다: \"abc\"") otherwise.
double number_setting(const base::AppSettings& settings, std::string_view key);

}  // namespace app
