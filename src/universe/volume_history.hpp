#pragma once
// Daily volumes of recent listing dates for the average-volume condition.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/time.hpp"
#include "universe/listing_source.hpp"

namespace universe {

// Stock code -> daily volumes in shares, newest date first, at most five.
using VolumeHistory = std::map<std::string, std::vector<double>>;

}  // namespace universe

namespace universe::detail {

// Calendar dates tried for the volume history, today included.
inline constexpr int _VOLUME_HISTORY_LOOKBACK_DAYS = 9;
// The history stops once this many dates' files were read.
inline constexpr int _VOLUME_HISTORY_TARGET_DAYS = 5;

// The volumes of `codes` in the files of the last nine local dates (counted
// from `now`), stopping after five files were read. A date whose file cannot
// be fetched or parsed is skipped; every requested code gets a list, empty
// when no file held it. Throws base::NumberError when a file that was read
// holds a volume that is not a number for a requested code. A transport
// failure (or an outage already in `host`) ends the walk with what was read.
VolumeHistory _fetch_volume_history(const std::set<std::string>& codes,
                                    std::optional<base::Instant> now = std::nullopt,
                                    ListingHostState* host = nullptr);

}  // namespace universe::detail
