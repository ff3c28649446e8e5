#include "base/secret_text.hpp"

#include <algorithm>
#include <vector>

#include "base/text.hpp"

namespace base {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// True when `text` holds, at `at`, the hex digits of `value` (`digits` long).
bool hex_at(std::string_view text, std::size_t at, unsigned value, int digits) {
  if (at + static_cast<std::size_t>(digits) > text.size()) return false;
  for (int i = digits - 1; i >= 0; --i, ++at)
    if (hex_value(text[at]) != static_cast<int>((value >> (4 * i)) & 0xF)) return false;
  return true;
}

char json_short_escape(unsigned char c) {
  switch (c) {
    case '"':
      return '"';
    case '\\':
      return '\\';
    case '/':
      return '/';
    case '\b':
      return 'b';
    case '\f':
      return 'f';
    case '\n':
      return 'n';
    case '\r':
      return 'r';
    case '\t':
      return 't';
    default:
      return 0;
  }
}

// Every end of one encoded form of byte `c` that starts at `at` in `text`.
void forms_of(std::string_view text, std::size_t at, unsigned char c,
              std::vector<std::size_t>& ends) {
  if (at >= text.size()) return;
  if (static_cast<unsigned char>(text[at]) == c) ends.push_back(at + 1);
  if (c == ' ' && text[at] == '+') ends.push_back(at + 1);
  if (text[at] == '%') {
    if (hex_at(text, at + 1, c, 2)) ends.push_back(at + 3);
    if (hex_at(text, at + 1, '%', 2) && hex_at(text, at + 3, c, 2)) ends.push_back(at + 5);
  }
  if (text[at] == '\\' && at + 1 < text.size()) {
    if (const char e = json_short_escape(c); e && text[at + 1] == e) ends.push_back(at + 2);
    if (c < 0x80 && text[at + 1] == 'u' && hex_at(text, at + 2, c, 4)) ends.push_back(at + 6);
  }
}

// End of the longest encoded form of `secret` that starts at `at`, or 0. Each
// byte may be written in several ways, so every way is followed at once.
std::size_t match_end(std::string_view text, std::size_t at, std::string_view secret) {
  std::vector<std::size_t> starts{at}, ends;
  for (const char c : secret) {
    ends.clear();
    for (const std::size_t start : starts)
      forms_of(text, start, static_cast<unsigned char>(c), ends);
    if (ends.empty()) return 0;
    std::sort(ends.begin(), ends.end());
    ends.erase(std::unique(ends.begin(), ends.end()), ends.end());
    starts.swap(ends);
  }
  return starts.back();
}

// Whether an encoded form of byte `c` may start with `t`: a cheap test that
// spares the full match at almost every position of a long body.
bool may_start(char t, unsigned char c) {
  return static_cast<unsigned char>(t) == c || t == '%' || t == '\\' || (c == ' ' && t == '+');
}

std::string without_secret(std::string_view text, std::string_view secret) {
  std::string out;
  out.reserve(text.size());
  const auto first = static_cast<unsigned char>(secret.front());
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t end = may_start(text[i], first) ? match_end(text, i, secret) : 0;
    if (end) {
      out += kRedacted;
      i = end;
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

std::string without_secrets(std::string_view text,
                            std::initializer_list<std::string_view> secrets) {
  std::string out(text);
  for (const std::string_view secret : secrets)
    if (!secret.empty()) out = without_secret(out, secret);
  return out;
}

std::string safe_answer_text(std::string_view text,
                             std::initializer_list<std::string_view> secrets) {
  return shortened(without_secrets(text, secrets), kMaxAnswerTextCodePoints);
}

}  // namespace base
