#pragma once
// The monitoring cycle from a console, for a small always-on computer: the
// same program folder, settings, credentials, positions and KakaoTalk link as
// the window program; every queue message printed as it arrives.
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "app/monitor.hpp"
#include "app/monitor_events.hpp"

namespace app {

struct ConsoleOptions {
  bool json = false;  // one JSON object per line instead of readable lines
  bool help = false;
};

inline constexpr std::string_view kConsoleUsage =
    "사용법: moru-monitor [--json] [--help] [--version]\n"
    "  감시 주기를 창 없이 실행하고, 메시지를 도착하는 대로 출력합니다.\n"
    "  --json  메시지마다 JSON 객체 한 줄\n"
    "  Ctrl-C(또는 SIGTERM)로 진행 중인 주기를 끊고 종료합니다. 한 번 더 누르면 즉시 끝납니다.";

// Absent (with the reason in `error`) for an argument it does not know.
std::optional<ConsoleOptions> parse_console_args(const std::vector<std::string>& args,
                                                 std::string& error);

// Readable text of an event, possibly several lines, without a final line
// feed; empty for an event that a reader need not see (the risk gate of each
// cycle, market data read as usual). A failure to read market data is a
// [경고] line, as it is a red or amber line in the window.
std::string format_readable(const MonitorEvent& event);
// The event as one line of JSON, non-ASCII as is.
std::string format_json_line(const MonitorEvent& event);

// Starts `monitor` and prints its messages to `out` until `should_stop` (asked
// between messages, at least every 200 ms) gives true; then stops it like the
// window's stop, waits for the cycle under way to put its last messages,
// prints them and gives 0. Without market-data credentials it tells `err`
// what is missing and gives 2; while another program monitors with the same
// keys it says so and gives 3.
int run_console_monitor(Monitor& monitor, const ConsoleOptions& options, std::ostream& out,
                        std::ostream& err, const std::function<bool()>& should_stop);

}  // namespace app
