/*
 * Gathers recent daily volumes for a set of stock codes by reading one listing file per date,
 * newest first. _fetch_volume_history walks the dates and read_volumes picks the wanted codes out
 * of each file. The walk shares ListingHostState with the other listing requests, so an outage met
 * earlier ends it before any request is made.
 */
#include "universe/volume_history.hpp"

#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/http_client.hpp"
#include "base/numbers.hpp"
#include "base/stop_event.hpp"
#include "universe/csv.hpp"
#include "universe/listing_source.hpp"
#include "universe/listing_table.hpp"

namespace universe::detail {
namespace {

// The raw "Volume" text of each requested code in one file, the last row with
// a value winning. Throws for a file that does not parse or lacks either column.
std::map<std::string, std::string> read_volumes(std::string_view text,
                                                const std::set<std::string>& codes) {
  const auto listing = parse_listing_csv(text);
  const auto code_col = listing.column("Code");
  const auto volume_col = listing.column("Volume");
  if (!code_col || !volume_col) throw CsvError("상장목록에 'Code' 또는 'Volume' 열이 없습니다");
  std::map<std::string, std::string> out;
  for (const auto& row : listing.rows) {
    const auto& volume = row[*volume_col];
    // Blank volumes are skipped before the assignment, so a later blank row cannot replace a value
    // already found for the code.
    if (is_missing_cell(volume) || !codes.contains(row[*code_col])) continue;
    out[row[*code_col]] = volume;
  }
  return out;
}

}  // namespace

VolumeHistory _fetch_volume_history(const std::set<std::string>& codes,
                                    std::optional<base::Instant> reference,
                                    ListingHostState* host) {
  const base::Instant now = base::now_or(reference);
  VolumeHistory history;
  if (codes.empty()) return history;
  // Indexing creates an empty list for each code, so callers find every requested code even if no
  // file held it.
  for (const auto& code : codes) history[code];

  int dates_read = 0;
  for (int i = 0; i < _VOLUME_HISTORY_LOOKBACK_DAYS && dates_read < _VOLUME_HISTORY_TARGET_DAYS;
       ++i) {
    const auto date = _local_date_back(now, i);
    std::map<std::string, std::string> volumes;
    try {
      volumes = read_volumes(_fetch_listing_text(date, host), codes);
    } catch (const base::HttpError&) {
      // An unreachable host or a stop request keeps the volumes gathered so far instead of
      // failing.
      break;
    } catch (const base::StopRequested&) {
      break;
    } catch (const std::exception&) {
      // A date without a usable file uses up one of the lookback days but does not count as read.
      continue;
    }
    ++dates_read;
    for (const auto& [code, text] : volumes) {
      try {
        // A code absent from a file gets no placeholder, so the same index in two codes' lists may
        // stand for different dates.
        history[code].push_back(base::to_number(base::Json(text), "Volume"));
      } catch (const base::NumberError& e) {
        throw base::NumberError(
            fmt::format("상장목록 {} {}: {}", _format_listing_date(date), code, e.what()));
      }
    }
  }
  return history;
}

}  // namespace universe::detail
