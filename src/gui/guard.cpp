#include "gui/guard.hpp"

namespace gui {

std::string failure_text(std::string_view what) {
  std::string text = "처리 중 오류가 발생했습니다";
  if (!what.empty()) text.append(": ").append(what);
  return text;
}

void report_failure(app::Prompter& prompter, std::string_view what) noexcept {
  try {
    prompter.show_error(kFailureTitle, failure_text(what));
  } catch (...) {
    // Nothing else can be shown; the program goes on.
  }
}

}  // namespace gui
