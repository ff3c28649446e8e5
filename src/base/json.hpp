#pragma once
// JSON values as the system holds them: insertion-ordered objects, so records
// keep the member order of the server or of their documented layout.
#include <cstddef>
#include <optional>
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

// Parses text; throws nlohmann::json::parse_error on malformed input.
Json parse_json(std::string_view text);

// The parsed text when it is JSON, absent otherwise: for bodies that may or
// may not carry a JSON error description.
std::optional<Json> try_parse_json(std::string_view text);

}  // namespace base
