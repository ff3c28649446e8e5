#pragma once
// Cryptographically secure random values.
#include <cstddef>
#include <string>

namespace base {

// `n` random bytes from the operating system's secure source; throws if it fails.
std::string secure_random_bytes(std::size_t n);

// Lower-case hexadecimal of bytes.
std::string to_hex(const std::string& bytes);

// A random version-4 UUID, "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx".
std::string uuid4();

}  // namespace base
