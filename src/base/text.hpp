#pragma once
// Small text helpers over UTF-8 strings.
#include <cstddef>
#include <string>
#include <string_view>

namespace base {

// Leading and trailing white space removed (ASCII white space, as typed input has).
std::string trim(std::string_view text);

// The first `n` code points of UTF-8 text; never cuts inside a sequence.
std::string utf8_prefix(std::string_view text, std::size_t n);

// Number of code points in UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace base
