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

// `text` when it has at most `max_code_points` code points; otherwise its
// first `max_code_points` followed by "…", so a cut text says it was cut.
std::string shortened(std::string_view text, std::size_t max_code_points);

// Number of code points in UTF-8 text.
std::size_t utf8_length(std::string_view text);

}  // namespace base
