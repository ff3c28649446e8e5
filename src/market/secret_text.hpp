#pragma once
// Failure texts may quote what a server answered; a server (or a proxy in
// front of it) that echoes the request must not put a secret on the screen.
#include <initializer_list>
#include <string>
#include <string_view>

namespace market::detail {

// `text` with every occurrence of each non-empty secret replaced by "***".
std::string _without_secrets(std::string text, std::initializer_list<std::string_view> secrets);

}  // namespace market::detail
