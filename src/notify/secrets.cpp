/*
 * Masks the given secrets in a text, one after another, in place.
 */
#include "notify/secrets.hpp"

namespace notify::detail {

std::string _redact(std::string text, std::initializer_list<std::string_view> secrets) {
  for (std::string_view secret : secrets) {
    if (secret.empty()) continue;
    // The search resumes behind the inserted mask; otherwise a secret of "*" would match its own
    // replacement endlessly.
    for (auto at = text.find(secret); at != std::string::npos;
         at = text.find(secret, at + kRedacted.size()))
      text.replace(at, secret.size(), kRedacted);
  }
  return text;
}

}  // namespace notify::detail
