#pragma once
// Thresholds of the candidate universe. Prices and trading values in won,
// volumes in shares, changes in percent (2.0 means +2 %).
#include <array>
#include <string_view>

namespace universe {

// A name containing any of these (case-sensitive) is never selected.
inline constexpr std::array<std::string_view, 4> EXCLUDE_KEYWORDS{"스팩", "SPAC", "리츠", "우선주"};

inline constexpr double MIN_PRICE = 5000;
inline constexpr double MIN_CHANGE_PCT = 2.0;
inline constexpr double MAX_CHANGE_PCT = 15.0;
inline constexpr double MIN_AMOUNT = 15'000'000'000.0;
inline constexpr double MAX_AMOUNT = 3'000'000'000'000.0;

inline constexpr double MIN_AVG_VOLUME_5D = 1'000'000;
inline constexpr double FIRST_3MIN_MIN_CHANGE_PCT = -10.0;
inline constexpr double SELL_BID_RATIO_MIN = 0.8;
// Program buying of the latest day as a fraction of the candidate's daily volume.
inline constexpr double PROGRAM_BUY_RATIO_MIN = 0.01;
inline constexpr double PROGRAM_BUY_RATIO_MAX = 1.0;
inline constexpr double FOREIGN_NET_BUY_MIN_TODAY = 1;
// Trading days that program and foreign flows must persist, and the days asked for.
inline constexpr int PERSIST_DAYS = 2;
inline constexpr double PERSIST_MIN_VOLUME = 1;

}  // namespace universe
