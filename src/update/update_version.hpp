#pragma once
// The program's version, the maker's three update addresses and the reading of
// version texts and the manifest's change list.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace update {

inline constexpr std::string_view APP_VERSION = "1.3.10";

// On the maker's web server (base::endpoints().maker_server), read at each call.
std::string VERSION_CHECK_URL();
std::string UPDATE_ZIP_URL();
std::string UPDATE_MANUAL_URL();

inline constexpr std::string_view kUpdateQuestionTitle = "업데이트 안내";

namespace detail {

// The maximal runs of decimal digits, in order ("1.3.10" gives 1, 3, 10); a
// run too long for 64 bits saturates. Nothing or no digits give the empty sequence.
std::vector<std::uint64_t> _ver(std::optional<std::string_view> text);

// True when `candidate`'s sequence is greater: element by element, and a
// proper prefix is the smaller.
bool _is_newer(std::string_view candidate, std::string_view current);

// "[바뀐 내용]" and up to `limit` lines "• v{v}: {t}" of the entries newer
// than `current`, with "  …외 {k}건" for the rest; "notice" when none is newer.
std::string _change_lines(const base::Json& info, std::string_view current, std::size_t limit = 6);

// The question asked before an update.
std::string _update_question(std::string_view latest, std::string_view current,
                             std::string_view changes);

}  // namespace detail
}  // namespace update
