#include "app/alert_notifier.hpp"

#include <fmt/format.h>

namespace app {
namespace {

bool flag(const base::AppSettings& settings, std::string_view key) {
  return base::setting_or_extra_default(settings, key).get<bool>();
}

}  // namespace

AlertChannels alert_channels(const base::AppSettings& settings) {
  return {flag(settings, kDesktopNoticeKey), flag(settings, kAlertSoundKey),
          flag(settings, kAlertFlashKey)};
}

std::string notice_title(const LoggedAlert& alert) {
  if (alert.kind == AlertKind::other) return alert.text.substr(0, alert.text.find('\n'));
  return fmt::format("{} 신호 · {}({})", alert_kind_label(alert.kind), alert.name, alert.code);
}

void raise_alert(DesktopAlerts& desktop, const LoggedAlert& alert, const AlertChannels& channels) {
  if (channels.notice) desktop.show_notice(notice_title(alert), alert.text);
  if (channels.sound) desktop.play_sound();
  if (channels.flash) desktop.flash_window();
}

}  // namespace app
