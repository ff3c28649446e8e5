#pragma once
// One-minute candles kept between cycles. After a candidate's first full
// fetch, a cycle asks only for the minutes since the newest kept bar (that bar
// included, as it may still have been forming) and lays them over the kept
// ones. The result is what a full fetch would give at that moment: every
// older kept bar belongs to a minute that had closed when it was fetched.
// An answer that does not reach back to the newest kept bar (a clock that
// runs behind the server's, a gap) is not merged: the full count is fetched.
#include <optional>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "market/api_result.hpp"
#include "market/stream_store.hpp"

namespace app {

// The time of the newest bar of a candles list (newest first); absent when
// the list is empty or its first bar's time does not read.
std::optional<base::Instant> newest_bar_time(const base::Json& candles);

// Bars to ask for: `full` without kept bars (or when their newest has no
// readable time); otherwise the minutes from the newest kept bar to `now`,
// both included, plus one for a clock a little behind, capped at `full`.
int candles_to_ask(const base::Json* kept, base::Instant now, int full);

// `fresh` (newest first) laid over `kept`: the fresh bars, then the kept bars
// older than the oldest fresh one, at most `full` in all. Absent when the
// fresh bars do not reach back to the newest kept one, or a time does not read.
std::optional<base::Json> merged_candles(const base::Json& kept, const base::Json& fresh, int full);

// The candles of `code` as a full fetch of `full` bars would give them, with
// as few bars sent as `kept` allows: one request, or two when the short
// answer cannot be merged. The result carries the merged list as `candles`.
market::ApiResult fetch_candles_since(const std::string& code, const base::Json* kept,
                                      base::Instant now, int full);

// `kept` (newest first) with the streamed part of the forming minute laid
// over it: when the newest kept bar is of that minute (REST gave it forming),
// it takes the trades' high, low, close and volume on top of its own, written
// as text as REST sends them. Bars of any other minute are left as they are:
// the engine sees the same kind of bars as REST gives (no bar of a minute
// REST did not show).
base::Json with_streamed_minute(const base::Json& kept, const market::StreamMinute& minute,
                                int full);

// The candles of a candidate whose refetch after a minute close waits for a
// later cycle: `kept` as fetched, and when the streamed minute is the one
// right after the newest kept bar, a bar of it built from the streamed trades
// on top (newest first, at most `full`). The kept bar of the minute that just
// closed stays as it was fetched until the refetch. Any other minute: as
// with_streamed_minute.
base::Json with_next_streamed_minute(const base::Json& kept, const market::StreamMinute& minute,
                                     int full);

// `kept` laid over in place with the streamed minute, as with_streamed_minute
// (Minute::next: with_next_streamed_minute) gives it, for as long as this
// lives; then put back as it was. For a reader that owns the kept bars and
// reads the result before anything else touches them: only the newest bar
// is copied, not the list.
namespace detail {
// What laying the streamed minute over a list changed: the newest bar as it
// was, a bar put before the others, the bars cut off past the full count
// (the last one first).
struct LaidOver {
  std::optional<base::Json> front;
  bool added = false;
  std::vector<base::Json> cut;
};
}  // namespace detail

class StreamedBars {
 public:
  enum class Minute { forming, next };
  StreamedBars(base::Json& kept, const market::StreamMinute& minute, int full, Minute which);
  ~StreamedBars();
  StreamedBars(const StreamedBars&) = delete;
  StreamedBars& operator=(const StreamedBars&) = delete;
  const base::Json& bars() const { return kept_; }

 private:
  base::Json& kept_;
  detail::LaidOver laid_;
};

}  // namespace app
