#pragma once
// The application settings record: 19 default keys in a fixed order, plus any
// keys the settings file adds, kept after them in file order.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace base {

inline constexpr std::string_view kSettingsFileName = "초단타_설정.json";

// The defaults, as one ordered object (whole numbers whole, decimals decimal).
const Json& DEFAULT_APP_SETTINGS();

// Choices of the window's additions, kept under these keys.
inline constexpr std::string_view kAlertDesktopNoticeKey = "alert_desktop_notice";
inline constexpr std::string_view kAlertSoundKey = "alert_sound";
inline constexpr std::string_view kAlertFlashKey = "alert_flash";
inline constexpr std::string_view kAlertPanelKey = "alert_log_panel";
// Trades and order books from the live stream (off: every read is a request).
inline constexpr std::string_view kStreamEnabledKey = "stream_enabled";

// Those choices with their defaults. They are not part of the record's defaults: the file holds one
// only once the user has changed it, and older builds keep it as an unknown key.
const Json& EXTRA_SETTING_DEFAULTS();

// The settings file in the program folder.
std::filesystem::path SETTINGS_PATH();

// The one live record of a run, shared by the window thread (which changes it)
// and the monitoring worker (which reads a key afresh at each use). Every read
// and every change holds the record's lock.
class AppSettings {
 public:
  AppSettings();  // the defaults
  explicit AppSettings(Json values);

  // The value of `key` (null when the record lacks it).
  Json get(std::string_view key) const;
  // The whole record as an ordered object.
  Json snapshot() const;
  // Changes one key; a new key goes after the existing ones.
  void set(std::string_view key, Json value);
  // Replaces the whole record.
  void replace(Json values);

 private:
  mutable std::mutex mutex_;
  Json values_;
};

// `key` from the record, or its extra default when the record lacks it or holds
// a value of another type (the file is not checked on loading).
Json setting_or_extra_default(const AppSettings& settings, std::string_view key);
// The same for one of the on/off choices.
bool extra_flag(const AppSettings& settings, std::string_view key);

namespace detail {

struct LoadedSettings {
  Json values;
  // Set when a settings file exists but could not be used, so the run starts
  // on the defaults: one line for the user, shown once at start.
  std::optional<std::string> notice;
};

// Loads the settings file: the defaults overlaid by the file's object. A missing,
// unreadable or malformed file, or one whose top level is not an object, gives
// the defaults (with a notice unless the file is missing). Never throws.
LoadedSettings _load_settings_noting(const std::filesystem::path& path);
inline LoadedSettings _load_settings_noting() {
  return _load_settings_noting(SETTINGS_PATH());
}
inline Json _load_settings(const std::filesystem::path& path) {
  return _load_settings_noting(path).values;
}
inline Json _load_settings() {
  return _load_settings(SETTINGS_PATH());
}

// Writes the whole record, replacing the file atomically. A file there that
// could not be used is first kept under a side name (see keep_unparseable_aside);
// when that copy cannot be made nothing is written. Throws on failure.
void _save_settings(const Json& values, const std::filesystem::path& path);
inline void _save_settings(const AppSettings& settings) {
  _save_settings(settings.snapshot(), SETTINGS_PATH());
}

}  // namespace detail
}  // namespace base
