#pragma once
// The candidate score: six components adding up to at most MAX_SCORE points.
// Returns, spreads and distances are fractions (0.005 is 0.5 %); every
// component gives a whole number of points held as a double.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "engine/bars.hpp"
#include "engine/trades.hpp"

namespace engine {

inline constexpr int MAX_SCORE = 95;

// Keys of the breakdown, in its order, with each component's maximum.
inline constexpr std::string_view kScoreAmountSurge = "거래대금증가율";  // 25
inline constexpr std::string_view kScoreBuyRatio = "매수체결비중";       // 20
inline constexpr std::string_view kScoreMomentum = "단기가격강도";       // 15
inline constexpr std::string_view kScoreVwapPosition = "VWAP위치";       // 15
inline constexpr std::string_view kScoreLiquidity = "호가유동성";        // 10
inline constexpr std::string_view kScoreMarketAlignment = "시장동행";    // 10

struct CandidateScore {
  double total = 0;
  int max = MAX_SCORE;
  std::vector<std::pair<std::string, double>> breakdown;  // the six components in order
  std::optional<double> vwap;                             // won
  std::optional<double> buy_ratio_60s;                    // fraction 0 to 1

  // Points of one component; 0 when the breakdown lacks it.
  double points(std::string_view key) const;
};

// total, max, breakdown, vwap, buy_ratio_60s; an absent value is written as null.
void to_json(base::Json& j, const CandidateScore& score);
void from_json(const base::Json& j, CandidateScore& score);

// `price`: current price in won. `candles`: one-minute candles, newest first.
// `orderbook`: the order-book answer (asks and bids, best level first).
// `index_candles`: one-minute candles of the stock's market index, newest
// first, or absent. `now`: reference time of the buy share (default: the
// current time).
CandidateScore score_candidate(double price, const base::Json& candles, const base::Json& orderbook,
                               const std::vector<TaggedTrade>& tagged_trades,
                               const std::optional<base::Json>& index_candles = std::nullopt,
                               std::optional<base::Instant> now = std::nullopt);

namespace detail {

// (close of candle 0 - close of candle n) / close of candle n; absent with n or
// fewer candles or when the close of candle n is zero.
std::optional<double> _return_over(const base::Json& candles, int n);

double _score_amount_surge(const std::vector<FiveMinuteBar>& bars);
double _score_buy_ratio(std::optional<double> buy_ratio);
double _score_momentum(const base::Json& candles);
double _score_vwap_position(double price, std::optional<double> vwap);
double _score_liquidity(const base::Json& orderbook);
double _score_market_alignment(const base::Json& candles,
                               const std::optional<base::Json>& index_candles);

}  // namespace detail
}  // namespace engine
