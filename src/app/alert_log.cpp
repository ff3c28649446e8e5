#include "app/alert_log.hpp"

#include <algorithm>
#include <chrono>

#include "app/monitor_texts.hpp"
#include "base/json_file.hpp"
#include "base/locations.hpp"

namespace app {
namespace {

constexpr std::string_view kKindNames[] = {"entry", "exit", "other"};
constexpr std::string_view kKindLabels[] = {"진입", "청산", "알림"};

std::chrono::year_month_day kst_date(base::Instant t) {
  return std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(base::to_kst_wall(t))};
}

// The first line of the alert texts around an empty name and code: what comes
// before "({code})" and what follows it, taken from the formatters themselves
// so that the texts stay written in one place.
struct Headline {
  std::string prefix;
  std::string suffix;
};

Headline headline_of(const std::string& text) {
  const std::string line = text.substr(0, text.find('\n'));
  const auto mark = line.find("()");
  return {line.substr(0, mark), line.substr(mark + 2)};
}

const Headline& entry_headline() {
  static const Headline h = headline_of(entry_alert_text("", "", 0, {}, {}));
  return h;
}

const Headline& exit_headline() {
  static const Headline h = headline_of(exit_alert_text("", "", "", 0, 0));
  return h;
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
  alert.kind = kind == kKindNames[0]   ? AlertKind::entry
               : kind == kKindNames[1] ? AlertKind::exit
                                       : AlertKind::other;
  alert.name = base::text_member(value, "name");
  alert.code = base::text_member(value, "code");
  alert.text = base::text_member(value, "text");
}

LoggedAlert describe_alert(std::string_view text, base::Instant at) {
  LoggedAlert out{base::format_kst_iso(at), AlertKind::other, {}, {}, std::string(text)};
  const std::string_view line = text.substr(0, text.find('\n'));
  for (const auto& [headline, kind] : {std::pair{&entry_headline(), AlertKind::entry},
                                       std::pair{&exit_headline(), AlertKind::exit}}) {
    // The prefix and suffix may share characters ("[…] 진입 신호" alone), so
    // the line must be long enough for both before the subject is cut out.
    if (line.size() < headline->prefix.size() + headline->suffix.size() ||
        !line.starts_with(headline->prefix) || !line.ends_with(headline->suffix))
      continue;
    std::string_view subject = line.substr(headline->prefix.size());
    subject.remove_suffix(headline->suffix.size());
    // The code is the last bracketed part: a name may hold brackets itself ("(H)").
    const auto open = subject.rfind('(');
    if (open == std::string_view::npos || !subject.ends_with(')')) continue;
    out.kind = kind;
    out.name = std::string(subject.substr(0, open));
    out.code = std::string(subject.substr(open + 1, subject.size() - open - 2));
    break;
  }
  return out;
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
  if (alerts_.size() > kMaxLoggedAlerts)
    alerts_.erase(alerts_.begin(), alerts_.end() - static_cast<std::ptrdiff_t>(kMaxLoggedAlerts));
}

std::vector<LoggedAlert> AlertLog::today() const {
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
    kept_aside_ = true;
  }
  base::write_json_file(path_, alerts_);
}

}  // namespace app
