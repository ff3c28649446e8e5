#pragma once
// The positions file: every recorded position, open and closed, in the order
// of recording. Shared by the monitoring worker (listing, peak updates), the
// window thread (entries, exit confirmations) and, through an advisory file
// lock, by any other program that works on the same folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "positions/position.hpp"

namespace positions {

inline constexpr std::string_view kPositionsFileName = "포지션.json";

// The positions file in the program folder.
std::filesystem::path POSITIONS_PATH();

// Records a new open position with entry time `now` (the current time when
// absent) and gives it. `entry_price` must be a finite number above zero and
// `structural_stop_price` a finite number or null; anything else throws
// std::invalid_argument and stores nothing. A write failure throws.
Position open_position(const std::string& code, const std::string& name,
                       const base::Json& entry_price,
                       const base::Json& structural_stop_price = nullptr,
                       std::optional<base::Instant> now = std::nullopt);

// Read afresh on every call. A missing or unreadable file, or one that is not a
// list, gives an empty list; a listed record of the wrong shape throws
// RecordError naming its place in the file.
std::vector<Position> list_open_positions();
std::vector<Position> list_all_positions();

// A stored record that does not read as a position. The store leaves it in the
// file exactly as it is, so that it can be repaired there.
struct UnreadableRecord {
  std::string label;  // its name and code, else its id, else its place in the file
  std::string error;  // why it does not read, with its place in the file
};

struct OpenPositionsScan {
  std::vector<Position> open;                // in file order
  std::vector<UnreadableRecord> unreadable;  // those not marked "closed", in file order
};

// The open positions, read like list_open_positions, except that a record that
// does not read is handed back apart instead of failing the whole listing.
OpenPositionsScan scan_open_positions();

// How a status line names a stored record (or a position, through its JSON):
// "삼성전자(005930)", "005930", "id 5", else its 1-based `place` in the file
// ("3번째 기록") when known.
std::string record_label(const base::Json& record, std::optional<std::size_t> place = std::nullopt);

// When `price` is above the record's peak, raises the peak of `position` and
// of the stored record with its id; the stored record keeps every other member
// as stored, and a stored peak that is already higher stays. Gives `position`.
Position& update_peak_price(Position& position, const base::Json& price);

// Runs `work` holding the store's locks (this program's and the file lock), so
// that a whole replacement of the file from outside the store (a restore) does
// not interleave with the store's own read-modify-writes.
void under_store_lock(const std::function<void()>& work);

namespace detail {

// The whole list, read as the listing operations read it.
std::vector<Position> _load_all();

// Replaces the file with `positions`. Refused (std::runtime_error, nothing
// written) while the file holds a record that does not read, which a whole
// replacement would drop.
void _save_all(const std::vector<Position>& positions);

// Replaces the stored record with the same id by `position`; nothing is
// written when no stored record has that id.
void _update(const Position& position);

// Reads the stored record with `id`, hands it to `change` and stores the result,
// all in one locked read-modify-write. Gives the stored result, or absent (and
// writes nothing) when no stored record has that id. `change` may throw;
// nothing is written then.
std::optional<Position> _change_stored(std::string_view id,
                                       const std::function<void(Position&)>& change);

}  // namespace detail
}  // namespace positions
