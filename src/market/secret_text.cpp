/*
 * Masks the secrets one by one, resuming each search past the stars just written so that a pass
 * does not rescan its own replacement.
 */
#include "market/secret_text.hpp"

namespace market::detail {

std::string _without_secrets(std::string text, std::initializer_list<std::string_view> secrets) {
  for (const std::string_view secret : secrets) {
    // An empty secret would match at every position.
    if (secret.empty()) continue;
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
      text.replace(at, secret.size(), "***");
  }
  return text;
}

}  // namespace market::detail
