#pragma once
// --help and --version for every program of the system, answered before the
// program reads a file, opens a window or a connection: a trader (or a
// scheduler) asking what a program is must not start it.
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// When `args` (without the program name) hold "--help"/"-h" or
// "--version"/"-V", writes `usage` or "{program} {version}" to `out` and gives
// the exit status 0; otherwise nothing.
std::optional<int> answer_info_option(const std::vector<std::string>& args,
                                      std::string_view program, std::string_view version,
                                      std::string_view usage, std::ostream& out);

}  // namespace base
