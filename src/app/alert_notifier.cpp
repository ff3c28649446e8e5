/*
 * Turns a logged alert into calls on the desktop channels: the settings give three flags, and
 * raise_alert() makes one call for each flag that is set.
 */
#include "app/alert_notifier.hpp"

#include <fmt/format.h>

namespace app {

AlertChannels alert_channels(const base::AppSettings& settings) {
  return {base::extra_flag(settings, base::kAlertDesktopNoticeKey),
          base::extra_flag(settings, base::kAlertSoundKey),
          base::extra_flag(settings, base::kAlertFlashKey)};
}

std::string notice_title(const LoggedAlert& alert) {
  // Without a line break find() gives npos, and substr() then returns the whole text.
  if (alert.kind == AlertKind::other) return alert.text.substr(0, alert.text.find('\n'));
  return fmt::format("{} 신호 · {}({})", alert_kind_label(alert.kind), alert.name, alert.code);
}

void raise_alert(DesktopAlerts& desktop, const LoggedAlert& alert, const AlertChannels& channels) {
  if (channels.notice) desktop.show_notice(notice_title(alert), alert.text);
  if (channels.sound) desktop.play_sound();
  if (channels.flash) desktop.flash_window();
}

}  // namespace app
