#include "base/settings.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "base/json_file.hpp"
#include "base/locations.hpp"

namespace base {
namespace {

constexpr std::string_view kUnusableNotice =
    "설정 파일을 읽을 수 없어 기본값으로 시작합니다: {}. 설정을 처음 저장할 때 원래 파일은 "
    "같은 폴더에 이름 뒤에 .unreadable-날짜-시각을 붙여 보관합니다.";
constexpr std::string_view kNotSetAsideText =
    "읽을 수 없는 설정 파일을 따로 보관하지 못해 저장하지 않았습니다: {}";

bool is_settings_object(const Json& value) {
  return value.is_object();
}

}  // namespace

const Json& DEFAULT_APP_SETTINGS() {
  static const Json defaults = [] {
    Json d = Json::object();
    d["capital"] = 10000000;
    d["poll_seconds"] = 20;
    d["universe_refresh_minutes"] = 7;
    d["universe_size"] = 25;
    d["stop_loss_pct"] = 0.8;
    d["take_profit_1_pct"] = 1.0;
    d["take_profit_1_qty_pct"] = 40;
    d["take_profit_2_pct"] = 1.8;
    d["take_profit_2_qty_pct"] = 30;
    d["trailing_stop_pct"] = 0.6;
    d["no_progress_minutes"] = 20;
    d["no_progress_min_gain_pct"] = 0.3;
    d["max_holding_minutes"] = 60;
    d["force_exit_time"] = "15:00:00";
    d["consecutive_loss_pause"] = 3;
    d["consecutive_loss_pause_minutes"] = 30;
    d["consecutive_loss_stop"] = 5;
    d["daily_loss_limit_pct"] = 0.7;
    // KakaoTalk copies of a repeated exit alert wait this long (at least 1).
    d["kakao_resend_minutes"] = 5;
    return d;
  }();
  return defaults;
}

std::filesystem::path SETTINGS_PATH() {
  return locations().program_dir / utf8_path(kSettingsFileName);
}

AppSettings::AppSettings() : values_(DEFAULT_APP_SETTINGS()) {}
AppSettings::AppSettings(Json values) : values_(std::move(values)) {}

Json AppSettings::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? Json() : *it;
}

Json AppSettings::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void AppSettings::set(std::string_view key, Json value) {
  std::lock_guard lock(mutex_);
  values_[std::string(key)] = std::move(value);
}

void AppSettings::replace(Json values) {
  std::lock_guard lock(mutex_);
  values_ = std::move(values);
}

namespace detail {

LoadedSettings _load_settings_noting(const std::filesystem::path& path) {
  LoadedSettings out{DEFAULT_APP_SETTINGS(), std::nullopt};
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) return out;
  const auto saved = read_json_file(path);
  if (!saved || !is_settings_object(*saved)) {
    out.notice = fmt::format(kUnusableNotice, path_utf8(path));
    return out;
  }
  for (auto it = saved->begin(); it != saved->end(); ++it) out.values[it.key()] = it.value();
  return out;
}

void _save_settings(const Json& values, const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    const auto saved = read_json_file(path);
    if ((!saved || !is_settings_object(*saved)) &&
        !keep_unparseable_aside(path, is_settings_object))
      throw std::runtime_error(fmt::format(kNotSetAsideText, path_utf8(path)));
  }
  write_json_file(path, values);
}

}  // namespace detail
}  // namespace base
