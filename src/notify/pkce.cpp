/*
 * Makes the random texts that tie a login redirect to its request, and compares them. State and
 * verifier are random bytes in base64url; the challenge is a hash of the verifier, encoded the
 * same way.
 */
#include "notify/pkce.hpp"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "base/random.hpp"

namespace notify::detail {

std::string _base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  // The length rounded up: 32 bytes give (128 + 2) / 3 = 43 characters.
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts stop bytes from 0x80 up from being sign-extended over their neighbours' bits.
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                       static_cast<unsigned char>(bytes[i + 1]) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63],
            kAlphabet[v & 63]};
  }
  // One byte left over gives two characters, two give three. For 32 bytes, ten groups give 40
  // characters and the last two bytes give 3.
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63]};
  } else if (rest == 2) {
    const unsigned v =
        static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63]};
  }
  return out;
}

std::string _make_state() {
  return _base64url(base::secure_random_bytes(kRandomBytes));
}

std::string _code_challenge(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  // Hashes the verifier's encoded characters, not the random bytes behind them.
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return _base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Pkce _make_pkce() {
  Pkce out;
  out.verifier = _base64url(base::secure_random_bytes(kRandomBytes));
  out.challenge = _code_challenge(out.verifier);
  return out;
}

bool _same_secret(std::string_view a, std::string_view b) {
  // CRYPTO_memcmp reads a.size() bytes from both texts, so the lengths must match first.
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace notify::detail
