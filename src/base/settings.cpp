/*
 * Keeps the application's settings: a table of defaults, a mutex-guarded record that starts from
 * them, and the file behind it. Loading lays the saved keys over the defaults and hands back a
 * notice when the file is unusable; saving first puts such a file aside. A second table holds
 * extra keys, whose defaults are supplied on reading and not stored in the record.
 */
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

// Also handed to keep_unparseable_aside, so loading and saving agree on what is usable: valid JSON
// that is a list or a number is not.
bool is_settings_object(const Json& value) {
  return value.is_object();
}

}  // namespace

const Json& DEFAULT_APP_SETTINGS() {
  // Built once, at the first call, and shared by reference from then on.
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
    // KakaoTalk copies of a repeated exit alert wait this long (at least 1).
    d["kakao_resend_minutes"] = 5;
    // Seconds between two passes of the position watch (1 to poll_seconds).
    d["position_watch_seconds"] = 2;
    d[kStreamEnabledKey] = true;
    // The day's market-data answers and alerts are recorded for replay, and
    // the records of this many days kept.
    d["record_enabled"] = true;
    d["record_keep_days"] = 20;
    return d;
  }();
  return defaults;
}

Json setting_or_extra_default(const AppSettings& settings, std::string_view key) {
  const auto& defaults = EXTRA_SETTING_DEFAULTS();
  const auto fallback = defaults.find(key);
  // A missing key reads as null, whose type matches no default in the table, so the default is
  // given. For "record_keep_days" a held 7 or 7.5 is returned, while the text "7" gives 20. Ranges
  // are not checked.
  Json value = settings.get(key);
  if (fallback == defaults.end()) return value;
  // Whole and decimal numbers are of one kind here.
  const bool same_kind =
      value.type() == fallback->type() || (value.is_number() && fallback->is_number());
  return same_kind ? value : *fallback;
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

// Gives a copy, as a reference could change once the lock is released. An absent key and a stored
// null look the same.
Json AppSettings::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = values_.find(key);
  return it == values_.end() ? Json() : *it;
}

// Takes one lock for the whole record; separate `get` calls could straddle a `replace`.
Json AppSettings::snapshot() const {
  std::lock_guard lock(mutex_);
  return values_;
}

void AppSettings::set(std::string_view key, Json value) {
  std::lock_guard lock(mutex_);
  values_[std::string(key)] = std::move(value);
}

// No merge with the defaults: keys missing from `values` are gone afterwards.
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
  // Keys the defaults lack are taken too, so they survive a later save of these values.
  for (auto it = saved->begin(); it != saved->end(); ++it) out.values[it.key()] = it.value();
  return out;
}

void _save_settings(const Json& values, const std::filesystem::path& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) {
    const auto saved = read_json_file(path);
    // Setting the file aside must succeed before the write below, which would otherwise destroy
    // the user's only copy; the throw skips that write.
    if ((!saved || !is_settings_object(*saved)) &&
        !keep_unparseable_aside(path, is_settings_object))
      throw std::runtime_error(fmt::format(kNotSetAsideText, path_utf8(path)));
  }
  write_json_file(path, values);
}

}  // namespace detail
}  // namespace base
