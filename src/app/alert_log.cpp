/*
 * Keeps the day's alerts in memory and mirrors them to a JSON file. The constructor loads the
 * file, add() appends an alert and rewrites the whole list, and today() gives a filtered copy for
 * display. The KST date of each alert's own time decides whether it belongs to today. kept_aside_
 * records whether the file on disk may be overwritten without first being set aside.
 */
#include "app/alert_log.hpp"

#include <algorithm>
#include <chrono>

#include "base/json_file.hpp"
#include "base/locations.hpp"

namespace app {
namespace {

// Both tables are indexed by the numeric value of AlertKind, so their order must follow the enum.
constexpr std::string_view kKindNames[] = {"entry", "exit", "other"};
constexpr std::string_view kKindLabels[] = {"진입", "청산", "알림"};

std::chrono::year_month_day kst_date(base::Instant t) {
  // The shift to KST comes before the cut to days: 15:30 UTC is already 00:30 of the next day.
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(base::to_kst_wall(t))};
}

}  // namespace

std::filesystem::path ALERT_LOG_PATH() {
  return base::locations().program_dir / base::utf8_path(kAlertLogFileName);
}

void to_json(base::Json& out, const LoggedAlert& alert) {
  out = base::Json::object();
  out["time"] = alert.time;
  out["kind"] = kKindNames[static_cast<int>(alert.kind)];
  out["name"] = alert.name;
  out["code"] = alert.code;
  out["text"] = alert.text;
}

void from_json(const base::Json& value, LoggedAlert& alert) {
  alert.time = base::text_member(value, "time");
  const std::string kind = base::text_member(value, "kind");
  // An unknown or missing kind reads as `other` instead of failing the load.
  alert.kind = kind == kKindNames[0]   ? AlertKind::entry
               : kind == kKindNames[1] ? AlertKind::exit
                                       : AlertKind::other;
  alert.name = base::text_member(value, "name");
  alert.code = base::text_member(value, "code");
  alert.text = base::text_member(value, "text");
}

LoggedAlert logged_alert(const AlertEvent& alert) {
  return {base::format_kst_iso(alert.time), alert.kind, alert.name, alert.code, alert.text};
}

std::string_view alert_kind_label(AlertKind kind) {
  return kKindLabels[static_cast<int>(kind)];
}

AlertLog::AlertLog(std::filesystem::path path, base::Clock clock)
    : path_(std::move(path)), clock_(clock ? std::move(clock) : base::Clock(base::system_now)) {
  const auto bytes = base::read_file_bytes(path_, kMaxAlertLogBytes);
  if (!bytes) return;
  try {
    const base::Json list = base::parse_json(*bytes);
    if (!list.is_array()) return;
    for (const auto& item : list)
      if (item.is_object()) alerts_.push_back(item.get<LoggedAlert>());
    // Reached only when the whole list was read, so a file that is no array or fails to parse is
    // still set aside by the first add().
    kept_aside_ = true;
  } catch (const std::exception&) {
    // Malformed: shows as no alerts; the first save sets the file aside.
  }
  drop_other_days();
}

void AlertLog::drop_other_days() {
  const auto today = kst_date(clock_());
  std::erase_if(alerts_, [&](const LoggedAlert& alert) {
    const auto parsed = base::parse_iso8601(alert.time);
    return !parsed || kst_date(parsed->instant()) != today;
  });
  // The cap applies after other days are gone; with 1001 alerts left, the oldest one goes.
  if (alerts_.size() > kMaxLoggedAlerts)
    alerts_.erase(alerts_.begin(), alerts_.end() - static_cast<std::ptrdiff_t>(kMaxLoggedAlerts));
}

std::vector<LoggedAlert> AlertLog::today() const {
  // Filtered again here because midnight may have passed since the last add().
  const auto today = kst_date(clock_());
  std::vector<LoggedAlert> out;
  for (auto it = alerts_.rbegin(); it != alerts_.rend(); ++it) {
    const auto parsed = base::parse_iso8601(it->time);
    if (parsed && kst_date(parsed->instant()) == today) out.push_back(*it);
  }
  return out;
}

void AlertLog::add(LoggedAlert alert) {
  alerts_.push_back(std::move(alert));
  drop_other_days();
  if (!kept_aside_) {
    base::keep_unparseable_aside(path_, {}, kMaxAlertLogBytes);
    // Set only after the call returns: if it throws, the file is not rewritten and the next add()
    // tries again.
    kept_aside_ = true;
  }
  base::write_json_file(path_, alerts_);
}

}  // namespace app
