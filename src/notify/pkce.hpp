#pragma once
// The values that bind an authorization redirect to the request that asked for
// it: an unguessable `state` and a PKCE (S256) verifier with its challenge.
#include <cstddef>
#include <string>
#include <string_view>

namespace notify::detail {

// Random bytes behind each value: 32 bytes = 256 bits.
inline constexpr std::size_t kRandomBytes = 32;

// Base64url without padding.
std::string _base64url(std::string_view bytes);

// A fresh random state value (43 base64url characters).
std::string _make_state();

struct Pkce {
  std::string verifier;   // 43 base64url characters, sent only in the code exchange
  std::string challenge;  // base64url(SHA-256(verifier)), sent on the authorization address
};
Pkce _make_pkce();
std::string _code_challenge(std::string_view verifier);

// Comparison whose time does not depend on where the texts differ.
bool _same_secret(std::string_view a, std::string_view b);

}  // namespace notify::detail
