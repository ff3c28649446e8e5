#include "base/json.hpp"

#include <cstdint>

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

namespace {

// The reader of parse_plain_object: `at` moves past what was read; false as
// soon as the text leaves the plain form.
class PlainReader {
 public:
  explicit PlainReader(std::string_view text) : text_(text) {}

  bool object(Json& out, int depth) {
    if (!take('{')) return false;
    out = Json::object();
    if (take('}')) return true;
    auto& members = out.get_ref<Json::object_t&>();
    members.reserve(members_ahead());
    for (;;) {
      std::string_view key;
      if (!string(key) || !take(':')) return false;
      for (const auto& member : members)
        if (member.first == key) return false;
      Json& value = members.emplace_back(std::string(key), nullptr).second;
      if (peek('"')) {
        std::string_view text;
        if (!string(text)) return false;
        value = std::string(text);
      } else if (peek('{')) {
        if (depth == 0 || !object(value, depth - 1)) return false;
      } else if (!number(value)) {
        return false;
      }
      if (take('}')) return true;
      if (!take(',')) return false;
    }
  }

  bool done() const { return at_ == text_.size(); }

 private:
  // The members of the object whose first one starts here, counted ahead so
  // that its list is sized once. A text that is not plain gives some count:
  // the reading decides.
  std::size_t members_ahead() const {
    std::size_t count = 1;
    int depth = 0;
    for (std::size_t i = at_; i < text_.size(); ++i) {
      const char c = text_[i];
      if (c == '"') {
        i = text_.find('"', i + 1);
        if (i == std::string_view::npos) break;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        if (depth-- == 0) break;
      } else if (c == ',' && depth == 0) {
        ++count;
      }
    }
    return count;
  }

  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }
  bool take(char c) {
    if (!peek(c)) return false;
    ++at_;
    return true;
  }
  bool string(std::string_view& out) {
    if (!take('"')) return false;
    const std::size_t from = at_;
    for (; at_ < text_.size(); ++at_) {
      const char c = text_[at_];
      if (c == '"') {
        out = text_.substr(from, at_ - from);
        ++at_;
        return true;
      }
      if (c < 0x20 || c > 0x7e || c == '\\') return false;
    }
    return false;
  }
  bool number(Json& out) {
    const std::size_t from = at_;
    std::uint64_t value = 0;
    for (; at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9'; ++at_)
      value = value * 10 + std::uint64_t(text_[at_] - '0');
    const std::size_t digits = at_ - from;
    if (digits == 0 || digits > 18 || (digits > 1 && text_[from] == '0')) return false;
    // A fraction or an exponent is not plain.
    if (at_ < text_.size() && (text_[at_] == '.' || text_[at_] == 'e' || text_[at_] == 'E'))
      return false;
    out = value;
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

std::optional<Json> parse_plain_object(std::string_view text) {
  PlainReader reader(text);
  Json out;
  if (!reader.object(out, 1) || !reader.done()) return std::nullopt;
  return out;
}

}  // namespace base
