/*
 * Sets the Windows console's output code page; elsewhere it does nothing.
 */
#include "base/console.hpp"

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#endif

namespace base {

void use_utf8_console() noexcept {
#ifdef _WIN32
  SetConsoleOutputCP(CP_UTF8);
#endif
}

}  // namespace base
