#pragma once
// Lifetimes that token answers state (`expires_in` and its kin) set when a
// token is renewed, so they are checked first: a huge one would keep a token
// long after the server dropped it, a negative one would renew it at every
// request.
#include <string_view>

#include "base/json.hpp"

namespace base {

// Longest lifetime taken from a token answer: a year, well above the 60 days
// of the longest token in use.
inline constexpr double kMaxTokenLifetimeSeconds = 366.0 * 24 * 60 * 60;

// Member `key` of a token answer in seconds (a number or numeric text);
// `fallback` when absent or null. Throws NumberError for anything else and for
// a value that is not between 0 and kMaxTokenLifetimeSeconds.
double token_lifetime_member(const Json& answer, std::string_view key, double fallback);

}  // namespace base
