#pragma once
// The first-pullback-rebound entry rule: a good score, a small pullback from
// the high on shrinking volume, above the VWAP, bought, back near the previous
// five-minute high, and no exchange warning.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "engine/scoring.hpp"

namespace engine {

inline constexpr int ENTRY_SCORE_THRESHOLD = static_cast<int>(0.6 * MAX_SCORE + 0.5);  // 57
inline constexpr double DRAWDOWN_MIN_PCT = 0.5;            // percent below the high
inline constexpr double DRAWDOWN_MAX_PCT = 3.5;            // percent below the high
inline constexpr double PULLBACK_VOLUME_MAX_RATIO = 0.75;  // newest bar volume / the one before
inline constexpr double BUY_RATIO_MIN = 0.5;               // 60-second buy share, fraction
inline constexpr double BREAKOUT_TOLERANCE = 0.997;        // factor on the previous 5-minute high

inline constexpr std::string_view kEntryReasonMet = "전략A 조건 충족";
inline constexpr std::string_view kEntryReasonUnmetPrefix = "미충족: ";
inline constexpr std::string_view kEntryReasonNoData = "데이터 부족";
inline constexpr std::string_view kTradableReasonNormal = "정상";
inline constexpr std::string_view kTradableReasonWarnedPrefix = "경고상태: ";

// The labels of the seven conditions in the order they are checked, built from
// the constants above.
const std::array<std::string, 7>& entry_check_labels();

struct EntryDetail {
  double score = 0;         // total of the CandidateScore
  double drawdown_pct = 0;  // percent below the candles' high; negative above it
  std::optional<double> pullback_volume_ratio;  // newest bar volume / the one before
  double previous_5m_high = 0;                  // high of the second newest bar
  std::optional<double> vwap;
  std::optional<double> buy_ratio_60s;
  std::string tradable_reason;
  std::vector<std::pair<std::string, bool>> checks;  // label -> held, in checking order
};

struct EntrySignal {
  bool signal = false;
  std::string reason;
  std::optional<EntryDetail> detail;  // absent (an empty object in JSON) with too little data
};

// signal, reason, detail; within detail the keys in the order of the fields,
// an absent value as null.
void to_json(base::Json& j, const EntrySignal& entry);
void from_json(const base::Json& j, EntrySignal& entry);
void to_json(base::Json& j, const EntryDetail& detail);
void from_json(const base::Json& j, EntryDetail& detail);

// (tradable, reason) for the stock's warning items (only warningType is read),
// or for none. Any item blocks, whatever its kind.
std::pair<bool, std::string> is_tradable(const std::optional<base::Json>& warnings = std::nullopt);

// `price` and `candles` as scored (one-minute candles, newest first); `score`
// gives the total, the VWAP and the buy share. Fewer than ten candles answer
// "데이터 부족" with no detail, warnings or not.
EntrySignal check_entry_signal(double price, const base::Json& candles, const CandidateScore& score,
                               const std::optional<base::Json>& warnings = std::nullopt);

}  // namespace engine
