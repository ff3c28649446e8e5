#include "base/json.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace base {
namespace {

constexpr std::string_view kTooDeepText = "JSON 중첩이 {}단계를 넘습니다";

// Whether the brackets of `text` nest deeper than `limit`, counted in one pass
// without recursion. Brackets inside strings do not count. On malformed text
// the count may be off, but such text fails to parse anyway.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::string dump_json(const Json& value, int indent) {
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

std::string text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  const auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

Json parse_json(std::string_view text) {
  if (nests_deeper_than(text, kMaxJsonDepth))
    throw JsonTooDeep(fmt::format(kTooDeepText, kMaxJsonDepth));
  return Json::parse(text.begin(), text.end());
}

std::string quoted_json(const Json& value) {
  return shortened(dump_json(value, -1), kMaxQuotedJsonCodePoints);
}

std::optional<Json> try_parse_json(std::string_view text) {
  try {
    return parse_json(text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace base
