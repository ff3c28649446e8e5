/*
 * Reads form fields and the bearer token out of a request; absent or unusable input gives an empty
 * result, not an error.
 */
#include "sim/server/request_params.hpp"

#include <algorithm>
#include <cctype>

namespace sim {

// Matches only the start of the lower-cased type, so a suffix such as "; charset=utf-8" is
// accepted.
httplib::Params form_fields(const httplib::Request& req) {
  httplib::Params params;
  std::string type = req.get_header_value("Content-Type");
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (type.starts_with("application/x-www-form-urlencoded"))
    httplib::detail::parse_query_text(req.body, params);
  return params;
}

// An absent field and an empty one look the same to the caller.
std::string first_value(const httplib::Params& params, const std::string& name) {
  const auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

std::optional<std::string> bearer_token(const httplib::Request& req) {
  const std::string value = req.get_header_value("Authorization");
  // The scheme and its space take seven characters, so a token needs at least eight in total.
  if (value.size() <= 7) return std::nullopt;
  std::string scheme = value.substr(0, 7);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                 [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
  if (scheme != "bearer ") return std::nullopt;
  std::string token = value.substr(7);
  while (!token.empty() && token.front() == ' ') token.erase(token.begin());
  if (token.empty()) return std::nullopt;
  return token;
}

}  // namespace sim
