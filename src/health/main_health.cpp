// moru-health: the data-source checks from a console, one line per check. It
// writes neither the log file nor the maintainer message. Exit status 1 when a
// check failed (a skipped check is no failure), so a scheduler can tell.
// Ctrl-C cuts the check under way short and ends the run without printing
// the checks it spoiled (status 130); a second one ends the program at once.
#include <algorithm>
#include <iostream>

#include "base/console.hpp"
#include "base/program_info.hpp"
#include "base/stop_event.hpp"
#include "health/quick_checks.hpp"

namespace {

constexpr std::string_view kUsage =
    "사용법: moru-health [--help] [--version]\n"
    "  데이터 소스 다섯 가지(시세·호가·투자자 매매동향·프로그램매매·KRX 시세 목록)를\n"
    "  한 번씩 점검하고 한 줄씩 출력합니다. 로그 파일과 관리자 메시지는 쓰지 않습니다.\n"
    "  종료 코드: 0 모두 정상(생략 포함), 1 실패한 점검이 있음, 130 Ctrl-C로 중단";

}  // namespace

int main(int argc, char** argv) {
  base::use_utf8_console();
  if (const auto answered = base::answer_info_option({argv + 1, argv + argc}, "moru-health",
                                                     MORU_VERSION, kUsage, std::cout))
    return *answered;
  const auto& stop_requested = base::stop_on_console_signals();
  const base::StopScope stop_scope(stop_requested);
  const auto results = health::run_quick_checks();
  if (stop_requested.load()) return 130;
  for (const auto& result : results) std::cout << health::format_console_line(result) << '\n';
  std::cout.flush();
  const bool failed = std::any_of(results.begin(), results.end(),
                                  [](const health::HealthCheckResult& r) { return r.ok == false; });
  return failed ? 1 : 0;
}
