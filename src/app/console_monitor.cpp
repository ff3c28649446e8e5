/*
 * Runs a monitor from a console and turns its events into text. The run starts the monitor, takes
 * events from its queue one at a time and prints each as readable text or as one JSON line. When
 * the caller asks for a stop, it stops the monitor, waits for it and prints what is left in the
 * queue. A refused start ends at once, with one status for a monitor already running elsewhere and
 * another for missing credentials.
 */
#include "app/console_monitor.hpp"

#include <chrono>

#include <fmt/format.h>

#include "app/monitor_texts.hpp"
#include "base/locations.hpp"
#include "market/credentials.hpp"

namespace app {
namespace {

constexpr std::chrono::milliseconds kStopCheckInterval{200};
constexpr int kMissingCredentialsStatus = 2;
constexpr int kAlreadyMonitoringStatus = 3;  // another program monitors with the same keys

// Two lines "a" and "b" become "  a" and "  b", which sets a whole alert apart under its heading.
std::string indented(const std::string& text) {
  std::string out = "  ";
  for (char c : text) {
    out += c;
    if (c == '\n') out += "  ";
  }
  return out;
}

std::string row_line(const SignalRow& row) {
  std::string line = fmt::format("  {}  {}  {}  {}  {}  {}", row.name, row.code, row.market,
                                 price_text(row), score_text(row), signal_text(row));
  if (!row.reason.empty()) line += "  " + row.reason;
  return line;
}

void print(std::ostream& out, const MonitorEvent& event, const ConsoleOptions& options) {
  const std::string line = options.json ? format_json_line(event) : format_readable(event);
  // Some events have no readable text; without this check each of them would print a blank line.
  if (line.empty()) return;
  out << line << '\n';
  // Flushed for each event, so a reader behind a pipe does not wait for a full buffer.
  out.flush();
}

}  // namespace

std::optional<ConsoleOptions> parse_console_args(const std::vector<std::string>& args,
                                                 std::string& error) {
  ConsoleOptions options;
  for (const auto& arg : args) {
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else {
      error = fmt::format("알 수 없는 인수: {}", arg);
      return std::nullopt;
    }
  }
  return options;
}

std::string format_readable(const MonitorEvent& event) {
  // A warning line stands out in a scrolling console as it does in the window.
  return std::visit(
      Overloaded{
          [](const StatusEvent& e) { return "[상태] " + e.text; },
          [](const WarningEvent& e) { return "[경고] " + e.text; },
          [](const AlertEvent& e) { return "[알림]\n" + indented(e.text); },
          [](const ExitSignalEvent& e) { return "[청산신호] 포지션 " + e.position_id; },
          [](const RowsEvent& e) {
            std::string out = fmt::format("[후보표] {}종목", e.rows.size());
            for (const auto& row : e.rows) out += "\n" + row_line(row);
            return out;
          },
          [](const FeedEvent& e) {
            return e.state == FeedState::reading ? std::string() : "[경고] " + e.text;
          },
          [](const GateEvent&) { return std::string(); },
          [](const StreamEvent& e) {
            return "[실시간] " + e.word + (e.detail.empty() ? "" : "\n[경고] " + e.detail);
          },
      },
      event);
}

std::string format_json_line(const MonitorEvent& event) {
  // An indent of -1 gives compact output, and line breaks inside texts are escaped, so one event
  // stays on one line.
  return base::dump_json(base::Json(event), -1);
}

int run_console_monitor(Monitor& monitor, const ConsoleOptions& options, std::ostream& out,
                        std::ostream& err, const std::function<bool()>& should_stop) {
  const StartResult started = monitor.start();
  if (!started.started) {
    if (started.warning) err << started.warning->title << ": " << started.warning->text << '\n';
    // The title alone tells this refusal from the others; any other one falls through to the
    // credentials message.
    if (started.warning && started.warning->title == kAlreadyMonitoringTitle)
      return kAlreadyMonitoringStatus;
    err << "토스증권 API 키(client_id, client_secret)가 없습니다: "
        << base::path_utf8(market::SHARED_CONFIG_PATH()) << '\n';
    return kMissingCredentialsStatus;
  }
  // The wait ends as an event arrives; the interval only bounds how late a stop is seen.
  while (!should_stop()) {
    if (auto event = monitor.queue().pop_for(kStopCheckInterval)) print(out, *event, options);
  }
  monitor.stop();
  // The wait must come before the drain: the cycle under way may still put messages, and draining
  // first would leave them unprinted.
  monitor.wait();
  for (const auto& event : monitor.queue().drain()) print(out, event, options);
  return 0;
}

}  // namespace app
