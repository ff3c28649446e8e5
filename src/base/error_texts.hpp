#pragma once
// Error wordings that several modules show, worded once so the same fault
// reads the same wherever it is found.
#include <string_view>

namespace base {

// A failure that carried no text of its own.
inline constexpr std::string_view kUnknownFailure = "알 수 없는 오류";

// The tails of "'<member>' 값이 ...": a member that should be text or a flag.
inline constexpr std::string_view kNotTextTail = "문자열이 아닙니다";
inline constexpr std::string_view kNotFlagTail = "참/거짓이 아닙니다";

// An answer refused for its nesting (base::JsonTooDeep): what it was, the limit.
inline constexpr std::string_view kNestedTooDeep = "{}의 JSON 중첩이 {}단계를 넘어 읽지 않았습니다";

}  // namespace base
