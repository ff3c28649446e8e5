#include "base/settings.hpp"

#include "base/json_file.hpp"
#include "base/locations.hpp"

namespace base {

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
    return d;
  }();
  return defaults;
}

const Json& EXTRA_SETTING_DEFAULTS() {
  static const Json defaults = [] {
    Json d = Json::object();
    d[kAlertDesktopNoticeKey] = true;  // tray notification for every alert
    d[kAlertSoundKey] = true;          // a short sound for every alert
    d[kAlertFlashKey] = true;          // the task-bar entry flashes for every alert
    d[kAlertPanelKey] = true;          // the panel of today's alerts is shown
    return d;
  }();
  return defaults;
}

Json setting_or_extra_default(const AppSettings& settings, std::string_view key) {
  const auto& defaults = EXTRA_SETTING_DEFAULTS();
  const auto fallback = defaults.find(key);
  Json value = settings.get(key);
  if (fallback == defaults.end()) return value;
  return value.type() == fallback->type() ? value : *fallback;
}

bool extra_flag(const AppSettings& settings, std::string_view key) {
  const Json value = setting_or_extra_default(settings, key);
  return value.is_boolean() && value.get<bool>();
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

Json _load_settings(const std::filesystem::path& path) {
  Json out = DEFAULT_APP_SETTINGS();
  auto saved = read_json_file(path);
  if (!saved || !saved->is_object()) return out;
  for (auto it = saved->begin(); it != saved->end(); ++it) out[it.key()] = it.value();
  return out;
}

void _save_settings(const Json& values, const std::filesystem::path& path) {
  write_json_file(path, values);
}

}  // namespace detail
}  // namespace base
