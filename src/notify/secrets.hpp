#pragma once
// Keeps tokens, secrets and codes out of texts built from server answers: a
// server may echo what it was sent ("authorization code not found for code=…").
#include <initializer_list>
#include <string>
#include <string_view>

namespace notify::detail {

inline constexpr std::string_view kRedacted = "***";

// `text` with every occurrence of each non-empty secret replaced by kRedacted.
std::string _redact(std::string text, std::initializer_list<std::string_view> secrets);

}  // namespace notify::detail
