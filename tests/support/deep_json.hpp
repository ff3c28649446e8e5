#pragma once
// Nested JSON for the readers of outside and stored JSON: each is tried at the
// same depths, well within the nesting limit, at it, one past it and far past
// it (a hostile file of a few hundred kilobytes).
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace test_support {

inline constexpr std::array<std::size_t, 4> kNestingDepths = {10, base::kMaxJsonDepth,
                                                              base::kMaxJsonDepth + 1, 200'000};

// `depth` arrays, one inside the next, around `core`: "[[0]]" for depth 2.
inline std::string nested_arrays(std::size_t depth, std::string_view core = "0") {
  std::string out(depth, '[');
  out += core;
  out.append(depth, ']');
  return out;
}

// The text of an object member `"<key>": ...` whose value brings the document
// to `depth` when the member sits `outer` containers deep (at least 1).
inline std::string nested_member(std::string_view key, std::size_t depth, std::size_t outer = 1) {
  return "\"" + std::string(key) + "\": " + nested_arrays(depth > outer ? depth - outer : 0);
}

}  // namespace test_support
