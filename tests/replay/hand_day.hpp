#pragma once
// A record written by hand for the replay's tests: one candidate whose
// candles hold the entry rule at 10,900 won, one scan cycle per call, each
// with the answers the scan asks for; the price of each cycle moves the exit
// rules.
#include <chrono>
#include <filesystem>
#include <string>

#include "app/day_record.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace replay_test {

inline constexpr const char* kCode = "100001";
inline constexpr const char* kName = "가나전자";

// 2026-03-25 10:40:00 KST, the first cycle of the hand-made day.
base::Instant open_instant();
inline const base::Instant kOpen = open_instant();

// The default settings with `changes` over them.
base::Json settings_with(const base::Json& changes);

class HandDay {
 public:
  explicit HandDay(const base::Json& settings);

  void cycle(std::chrono::seconds at, double price, const std::string& code = kCode);
  // A streamed trade of `code` arriving at `at` (the stream's first frame
  // starts it).
  void streamed_trade(std::chrono::seconds at, double price, const std::string& code = kCode);

  // The recorder's mark of `frames` frames it dropped, the first at `at`.
  void lost(std::chrono::milliseconds at, std::uint64_t frames);

  const app::DayFrames& day() {
    day_.cut = false;
    return day_;
  }
  // The frames as a record file, in blocks of `per_block` frames.
  void write(const std::filesystem::path& path, std::size_t per_block = 3) const;

 private:
  void add(const char* kind, base::Instant t, base::Json members = base::Json::object());
  void answer(base::Instant t, const std::string& path, const base::Params& query,
              const base::Json& result);

  app::DayFrames day_;
  bool streamed_ = false;
};

}  // namespace replay_test
