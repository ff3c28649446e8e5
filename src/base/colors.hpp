#pragma once
// The window's named colours.
#include <string_view>

namespace base {

inline constexpr std::string_view BG = "#f5f7f5";
inline constexpr std::string_view ACCENT = "#2f7d3c";
inline constexpr std::string_view DANGER = "#c0392b";

}  // namespace base
