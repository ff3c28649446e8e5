#pragma once
// Today's entry and exit alerts, kept in a small file in the program folder so
// that the list survives a restart on the same KST day. Alerts of other days
// are dropped when the file is read and when an alert is added. Window thread
// only (the window adds each alert event as it arrives).
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app/monitor_events.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace app {

inline constexpr std::string_view kAlertLogFileName = "오늘_알림.json";
// Exit alerts repeat every cycle while a rule holds, so a day can bring many;
// only the newest are kept, which bounds the file and its rewrite.
inline constexpr std::size_t kMaxLoggedAlerts = 1000;
inline constexpr std::size_t kMaxAlertLogBytes = 4u << 20;

// The alert log in the program folder.
std::filesystem::path ALERT_LOG_PATH();

struct LoggedAlert {
  std::string time;  // base::format_kst_iso form
  AlertKind kind = AlertKind::other;
  std::string name;  // stock name, empty when the text names none
  std::string code;
  std::string text;  // the alert text as shown in the box

  bool operator==(const LoggedAlert&) const = default;
};

// Keys: time, kind ("entry", "exit" or "other"), name, code, text.
void to_json(base::Json& out, const LoggedAlert& alert);
void from_json(const base::Json& value, LoggedAlert& alert);

// The record of an alert event, at the time the worker raised it.
LoggedAlert logged_alert(const AlertEvent& alert);

// "진입", "청산" or "알림".
std::string_view alert_kind_label(AlertKind kind);

class AlertLog {
 public:
  // Reads `path` at once (today's alerts of a missing, oversized or malformed
  // file: none). `clock` gives now in KST (default: the system clock).
  explicit AlertLog(std::filesystem::path path = ALERT_LOG_PATH(), base::Clock clock = {});

  // Today's alerts, newest first.
  std::vector<LoggedAlert> today() const;
  // Records `alert` (logged_alert of an event) and rewrites the file. A write
  // failure throws, after the alert was added in memory.
  void add(LoggedAlert alert);

 private:
  void drop_other_days();

  std::filesystem::path path_;
  base::Clock clock_;
  std::vector<LoggedAlert> alerts_;  // oldest first, as in the file
  bool kept_aside_ = false;          // an unreadable file was set aside (or there was none)
};

}  // namespace app
