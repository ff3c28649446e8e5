#pragma once
// The ways an alert reaches a trader who works in another program: a desktop
// notification, a short sound and the flashing task-bar entry, each with its
// own off switch in the settings. The window implements the channels with the
// desktop's means; tests record them. Window thread only.
#include <string_view>

#include "app/alert_log.hpp"
#include "base/settings.hpp"

namespace app {

class DesktopAlerts {
 public:
  virtual ~DesktopAlerts() = default;
  // A notification outside the window (the tray's message balloon).
  virtual void show_notice(std::string_view title, std::string_view text) = 0;
  virtual void play_sound() = 0;
  // The window's task-bar entry asks for attention until the window is active.
  virtual void flash_window() = 0;
};

// Which channels are on, read afresh from the live settings.
struct AlertChannels {
  bool notice = true;
  bool sound = true;
  bool flash = true;
};
AlertChannels alert_channels(const base::AppSettings& settings);

// The notice's title: "진입 신호 · {name}({code})", "청산 신호 · ..." or the
// text's first line for an alert of another kind.
std::string notice_title(const LoggedAlert& alert);

// Raises `alert` on every channel that is on.
void raise_alert(DesktopAlerts& desktop, const LoggedAlert& alert, const AlertChannels& channels);

}  // namespace app
