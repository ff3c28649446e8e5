/*
 * Keeps the number of messages sent on the current KST day in a JSON file, along with a flag that
 * stops sending for the rest of that day. Changes go through change_today, which holds the process
 * mutex and a lock file while it reads, changes and rewrites the count. Nothing resets the file at
 * midnight: read_today compares the stored date with today's and starts from zero when they
 * differ.
 */
#include "notify/send_count.hpp"

#include <algorithm>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "base/json_file.hpp"
#include "base/locations.hpp"
#include "base/platform.hpp"
#include "notify/clock.hpp"

namespace notify {
namespace {

std::mutex& count_mutex() {
  static std::mutex m;
  return m;
}

std::filesystem::path lock_path() {
  auto path = SEND_COUNT_PATH();
  path += ".lock";
  return path;
}

std::string kst_today() {
  const auto f = base::fields_of(base::to_kst_wall(detail::clock().now()));
  return fmt::format("{:04}-{:02}-{:02}", f.year, f.month, f.day);
}

detail::SendCount read_today(const std::string& today) {
  detail::SendCount count{today};
  const auto stored = base::read_json_file(SEND_COUNT_PATH());
  if (!stored || !stored->is_object() || stored->value("date", "") != today) return count;
  const auto sent = stored->find("sent");
  if (sent != stored->end() && sent->is_number()) {
    // Limited while still a double, since converting one beyond int's range is undefined: 250
    // gives 100, 7.9 gives 7 and -3 gives 0.
    const double n = sent->get<double>();
    // A hand-edited count is clamped into range rather than trusted.
    count.sent = n >= 0 ? static_cast<int>(std::min<double>(n, kDailySendQuota)) : 0;
  }
  const auto stopped = stored->find("stopped");
  count.stopped = stopped != stored->end() && stopped->is_boolean() && stopped->get<bool>();
  return count;
}

// One read-change-write under the process lock and the lock file that the
// maker's other builds of this program take too.
detail::SendCount change_today(const std::function<void(detail::SendCount&)>& change) {
  std::lock_guard lock(count_mutex());
  const std::string today = kst_today();
  // Declared outside the try, so a count already raised is still returned when the write fails.
  detail::SendCount count;
  try {
    std::filesystem::create_directories(SEND_COUNT_PATH().parent_path());
    base::platform::FileLock file_lock(lock_path());
    count = read_today(today);
    change(count);
    base::Json j = base::Json::object();
    j["date"] = count.date;
    j["sent"] = count.sent;
    j["stopped"] = count.stopped;
    // Has to come before the write, which replaces what the file held.
    base::keep_unparseable_aside(SEND_COUNT_PATH());
    base::write_json_file(SEND_COUNT_PATH(), j);
  } catch (const std::exception&) {
    // An unwritable folder costs the count, not the message.
  }
  return count;
}

}  // namespace

std::filesystem::path SEND_COUNT_PATH() {
  return base::locations().shared_dir / base::utf8_path(kSendCountFileName);
}

namespace detail {

SendCount _todays_send_count() {
  std::lock_guard lock(count_mutex());
  return read_today(kst_today());
}

bool _daily_quota_reached() {
  // Locks nothing itself: _todays_send_count takes the mutex, which is not recursive.
  const SendCount count = _todays_send_count();
  return count.stopped || count.sent >= kDailySendQuota;
}

SendCount _count_sent_message() {
  return change_today(
      [](SendCount& count) { count.sent = std::min(count.sent + 1, kDailySendQuota); });
}

void _stop_sending_today() {
  // The flag lapses with the stored date; the number sent stays as it was.
  change_today([](SendCount& count) { count.stopped = true; });
}

}  // namespace detail

}  // namespace notify
