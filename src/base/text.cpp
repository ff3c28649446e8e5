/*
 * Trims, cuts and counts UTF-8 text without decoding or validating it, by telling continuation
 * bytes from the bytes that start a code point.
 */
#include "base/text.hpp"

namespace base {
namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool is_continuation(unsigned char c) {
  // Continuation bytes have the top bits 10, so 0x95 & 0xC0 gives 0x80, while the lead byte 0xED
  // gives 0xC0.
  return (c & 0xC0) == 0x80;
}

}  // namespace

std::string trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string utf8_prefix(std::string_view text, std::size_t n) {
  std::size_t i = 0, count = 0;
  while (i < text.size() && count < n) {
    ++i;
    while (i < text.size() && is_continuation(static_cast<unsigned char>(text[i]))) ++i;
    ++count;
  }
  return std::string(text.substr(0, i));
}

std::string shortened(std::string_view text, std::size_t max_code_points) {
  std::string out = utf8_prefix(text, max_code_points);
  // The prefix is shorter in bytes only when something was cut; the mark comes on top of the
  // limit.
  if (out.size() < text.size()) out += "…";
  return out;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t count = 0;
  for (unsigned char c : text)
    if (!is_continuation(c)) ++count;
  return count;
}

}  // namespace base
