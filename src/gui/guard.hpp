#pragma once
// No failure leaves a Qt slot: a handler that throws ends in an error box.
#include <exception>
#include <string>
#include <string_view>

#include "app/prompter.hpp"

namespace gui {

inline constexpr std::string_view kFailureTitle = "오류";

// "처리 중 오류가 발생했습니다: {what}" (without the colon part when unknown).
std::string failure_text(std::string_view what);

// Shows the failure; never throws.
void report_failure(app::Prompter& prompter, std::string_view what) noexcept;

template <class Handler>
void guarded(app::Prompter& prompter, Handler&& handler) noexcept {
  try {
    handler();
  } catch (const std::exception& e) {
    report_failure(prompter, e.what());
  } catch (...) {
    report_failure(prompter, {});
  }
}

}  // namespace gui
