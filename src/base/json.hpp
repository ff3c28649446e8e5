#pragma once
// JSON values as the system holds them: insertion-ordered objects, so records
// keep the member order of the server or of their documented layout.
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace base {

using Json = nlohmann::ordered_json;

// Text of a JSON value: UTF-8, non-ASCII as is, `indent` < 0 for one line.
// Invalid UTF-8 in strings is replaced rather than thrown on.
std::string dump_json(const Json& value, int indent = 2);

// Member `key` of an object when it is text; empty when missing, not text or not an object.
std::string text_member(const Json& object, std::string_view key);

// Deepest nesting of arrays and objects a parsed text may hold. The files
// and answers the system reads nest a few levels; copying, writing and
// comparing a value recurse once per level, so a much deeper value (a hostile
// file, a broken answer) would exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 100;

// Text nested deeper than kMaxJsonDepth.
class JsonTooDeep : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses text; throws JsonTooDeep on text nested deeper than kMaxJsonDepth
// (checked before parsing, so no deep value is ever built) and
// nlohmann::json::parse_error on malformed input. Every read of outside or
// stored JSON goes through here.
Json parse_json(std::string_view text);

// Longest quote of a value in an error text, in code points.
inline constexpr std::size_t kMaxQuotedJsonCodePoints = 200;

// A value as quoted in an error text: one line, cut to
// kMaxQuotedJsonCodePoints with "…" when longer, so a bad record of any size
// reads as one short line.
std::string quoted_json(const Json& value);

// The parsed text when it is JSON, absent otherwise: for bodies that may or
// may not carry a JSON error description.
std::optional<Json> try_parse_json(std::string_view text);

// A quick reading of the plainest objects, for texts read by the million (a
// day's record lines, the stream's trades): an object, no spaces, whose
// members are each a string of printable ASCII without escapes, a whole
// number of at most 18 digits (no sign, no leading zero) or such an object in
// turn (one level down), no member named twice. Gives what parse_json gives
// for such a text; absent for any other text (valid JSON or not), which the
// caller hands to parse_json.
std::optional<Json> parse_plain_object(std::string_view text);

}  // namespace base
