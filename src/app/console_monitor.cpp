#include "app/console_monitor.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/locations.hpp"
#include "market/credentials.hpp"

namespace app {
namespace {

constexpr std::chrono::milliseconds kPollInterval{200};
constexpr int kMissingCredentialsStatus = 2;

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
                                 row.price, row.score, row.signal);
  if (!row.reason.empty()) line += "  " + row.reason;
  return line;
}

void print(std::ostream& out, const UiMessage& message, const ConsoleOptions& options) {
  out << (options.json ? format_json_line(message) : format_readable(message)) << '\n';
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

std::string format_readable(const UiMessage& message) {
  // A warning line stands out in a scrolling console as it does in the window.
  if (message.kind == kKindUpdate)
    return (message.warning ? "[경고] " : "[상태] ") + message.text();
  if (message.kind == kKindAlert) return "[알림]\n" + indented(message.text());
  if (message.kind == kKindExitSignal) return "[청산신호] 포지션 " + message.text();
  if (message.kind == kKindRows) {
    std::string out = fmt::format("[후보표] {}종목", message.row_list().size());
    for (const auto& row : message.row_list()) out += "\n" + row_line(row);
    return out;
  }
  return fmt::format("[{}] {}", message.kind, message.text());
}

std::string format_json_line(const UiMessage& message) {
  return base::dump_json(base::Json(message), -1);
}

int run_console_monitor(Monitor& monitor, const ConsoleOptions& options, std::ostream& out,
                        std::ostream& err, const std::function<bool()>& should_stop) {
  const StartResult started = monitor.start();
  if (!started.started) {
    if (started.warning) err << started.warning->title << ": " << started.warning->text << '\n';
    err << "토스증권 API 키(client_id, client_secret)가 없습니다: "
        << base::path_utf8(market::SHARED_CONFIG_PATH()) << '\n';
    return kMissingCredentialsStatus;
  }
  while (!should_stop()) {
    if (auto message = monitor.queue().pop_for(kPollInterval)) print(out, *message, options);
  }
  monitor.stop();
  monitor.wait();
  for (const auto& message : monitor.queue().drain()) print(out, message, options);
  return 0;
}

}  // namespace app
