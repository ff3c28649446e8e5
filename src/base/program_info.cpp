/*
 * Looks through the arguments for the two information options and, on a hit, writes the answer and
 * the exit status.
 */
#include "base/program_info.hpp"

#include <algorithm>

namespace base {

std::optional<int> answer_info_option(const std::vector<std::string>& args,
                                      std::string_view program, std::string_view version,
                                      std::string_view usage, std::ostream& out) {
  const auto has = [&](std::string_view a, std::string_view b) {
    return std::any_of(args.begin(), args.end(),
                       [&](const std::string& x) { return x == a || x == b; });
  };
  // Tested first, so help wins when both are given, in whatever order. Only an exact argument
  // counts: "--help=x" does not.
  if (has("--help", "-h")) {
    out << usage;
    if (!usage.ends_with('\n')) out << '\n';
  } else if (has("--version", "-V")) {
    out << program << ' ' << version << '\n';
  } else {
    return std::nullopt;
  }
  out.flush();
  return 0;
}

}  // namespace base
