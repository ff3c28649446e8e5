/*
 * Draws bytes from the operating system's generator on Windows and from OpenSSL elsewhere, and
 * builds UUID text from 16 of them.
 */
#include "base/random.hpp"

#include <stdexcept>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/rand.h>
#endif

namespace base {

std::string secure_random_bytes(std::size_t n) {
  std::string out(n, '\0');
  if (n == 0) return out;
#ifdef _WIN32
  const bool ok = BCryptGenRandom(nullptr, reinterpret_cast<unsigned char*>(out.data()),
                                  static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0;
#else
  const bool ok =
      RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) == 1;
#endif
  if (!ok) throw std::runtime_error("보안 난수를 만들 수 없습니다");
  return out;
}

std::string to_hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // unsigned char keeps bytes from 0x80 up positive, so both halves index `digits` within 0 to 15:
  // 0xaf gives "af".
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

std::string uuid4() {
  std::string b = secure_random_bytes(16);
  // The version goes into the high half of byte 6, the variant into the top two bits of byte 8:
  // 0xab becomes 0x4b, 0xff becomes 0xbf. That leaves 122 random bits.
  b[6] = static_cast<char>((static_cast<unsigned char>(b[6]) & 0x0f) | 0x40);
  b[8] = static_cast<char>((static_cast<unsigned char>(b[8]) & 0x3f) | 0x80);
  const std::string h = to_hex(b);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) +
         "-" + h.substr(20);
}

}  // namespace base
