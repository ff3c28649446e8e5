#pragma once
// The console programs write UTF-8 text (Korean included).

namespace base {

// Switches the console's output to UTF-8 where the platform needs it (Windows);
// a console that cannot switch is left as it is.
void use_utf8_console() noexcept;

}  // namespace base
