#pragma once
// Failure texts may quote what a server answered. A server, or a proxy in
// front of it, may echo the request ("authorization code not found for
// code=…", a form body sent back whole), so such texts pass through here
// before anyone sees them, and a body of any size stays one readable line.
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>

namespace base {

inline constexpr std::string_view kRedacted = "***";

// Longest text quoted from a server's answer, in code points.
inline constexpr std::size_t kMaxAnswerTextCodePoints = 300;

// `text` with every occurrence of each non-empty secret replaced by kRedacted,
// in each form an echo carries it: as sent, percent- or form-encoded (either
// hex case, '+' for a blank, also encoded twice) and JSON-escaped.
std::string without_secrets(std::string_view text, std::initializer_list<std::string_view> secrets);

// A text built from a server's answer, fit to show: without_secrets first, so
// that the cut never leaves a piece of a secret, then cut to
// kMaxAnswerTextCodePoints.
std::string safe_answer_text(std::string_view text,
                             std::initializer_list<std::string_view> secrets);

}  // namespace base
