/*
 * Rates a candidate by turning its candles, trades and order book into points from fixed
 * thresholds and adding them up. score_candidate reads the candle numbers once, derives bars and
 * VWAP from them, takes the buy share from the tagged trades and hands these to one scorer per
 * component. Missing data costs a component its points, while data of the wrong shape raises an
 * exception. Candles must come newest first, because the returns look them up by position. The
 * JSON functions store a finished score and restore it without scoring again.
 */
#include "engine/scoring.hpp"

#include <algorithm>
#include <functional>

#include "base/numbers.hpp"
#include "engine/number_members.hpp"
#include "engine/records.hpp"

namespace engine {
namespace {

// The levels of one order-book side; an empty list when the side is missing.
const base::Json& _levels(const base::Json& orderbook, std::string_view side) {
  // Static, as the function returns a reference to it that outlives the call.
  static const base::Json none = base::Json::array();
  if (orderbook.is_null()) return none;
  if (!orderbook.is_object()) throw DataError("호가 응답이 객체가 아닙니다");
  auto it = orderbook.find(side);
  return it == orderbook.end() ? none : detail::_as_list(*it, side);
}

// The best price of one non-empty side: the lowest ask or the highest bid.
// The server is meant to list the best level first, but its own sample lists
// the asks highest first; taking the extreme is the same for a best-first
// list and still the inside spread for the other order.
template <typename Better>
double _best_price(const base::Json& levels, Better better) {
  // One reader serves the whole list, so the position of "price" found in one level is tried first
  // in the next.
  detail::NumberMembers<1> price_of({"price"});
  double best = price_of.read(levels[0])[0];
  for (std::size_t i = 1; i < levels.size(); ++i) {
    const double price = price_of.read(levels[i])[0];
    if (better(price, best)) best = price;
  }
  return best;
}

}  // namespace

double CandidateScore::points(std::string_view key) const {
  for (const auto& [name, value] : breakdown)
    if (name == key) return value;
  return 0;
}

void to_json(base::Json& j, const CandidateScore& score) {
  j = base::Json::object();
  j["total"] = score.total;
  j["max"] = score.max;
  base::Json breakdown = base::Json::object();
  for (const auto& [key, points] : score.breakdown) breakdown[key] = points;
  j["breakdown"] = std::move(breakdown);
  j["vwap"] = detail::_number_or_null(score.vwap);
  j["buy_ratio_60s"] = detail::_number_or_null(score.buy_ratio_60s);
}

void from_json(const base::Json& j, CandidateScore& score) {
  // The total is taken as stored and not added up again from the breakdown, so the two agree only
  // if the JSON does.
  score.total = base::number_member(j, "total");
  score.max = static_cast<int>(base::number_member_or(j, "max", MAX_SCORE));
  // Cleared first, since the entries below are appended and `score` may already hold some.
  score.breakdown.clear();
  if (auto it = j.find("breakdown"); it != j.end() && !it->is_null()) {
    if (!it->is_object()) throw DataError("'breakdown' 값이 객체가 아닙니다");
    for (const auto& [key, points] : it->items())
      score.breakdown.emplace_back(key, base::to_number(points, key));
  }
  score.vwap = detail::_optional_number_member(j, "vwap");
  score.buy_ratio_60s = detail::_optional_number_member(j, "buy_ratio_60s");
}

CandidateScore score_candidate(double price, const base::Json& candles, const base::Json& orderbook,
                               const std::vector<TaggedTrade>& tagged_trades,
                               const std::optional<base::Json>& index_candles,
                               std::optional<base::Instant> now) {
  // Bars and VWAP share one reading of the candles' numbers.
  const auto numbers = detail::_read_candle_numbers(candles);
  const auto bars = detail::_bars_from(candles, numbers);
  CandidateScore score;
  score.vwap = detail::_vwap_from(numbers);
  score.buy_ratio_60s = compute_buy_trade_ratio(tagged_trades, 60, now);

  score.breakdown = {
      {std::string(kScoreAmountSurge), detail::_score_amount_surge(bars)},
      {std::string(kScoreBuyRatio), detail::_score_buy_ratio(score.buy_ratio_60s)},
      {std::string(kScoreMomentum), detail::_score_momentum(candles)},
      {std::string(kScoreVwapPosition), detail::_score_vwap_position(price, score.vwap)},
      {std::string(kScoreLiquidity), detail::_score_liquidity(orderbook)},
      {std::string(kScoreMarketAlignment), detail::_score_market_alignment(candles, index_candles)},
  };
  // Adds onto the zero that the fresh CandidateScore starts with.
  for (const auto& [key, points] : score.breakdown) score.total += points;
  return score;
}

namespace detail {

std::optional<double> _return_over(const base::Json& candles, int n) {
  const base::Json& list = _as_list(candles, "candles");
  // Candle n exists only in a list of at least n + 1: a 5-minute return needs six candles.
  // Position stands for minutes here; the candles' timestamps are not looked at.
  if (n < 0 || list.size() <= static_cast<std::size_t>(n)) return std::nullopt;
  const double then = _number_member(list[static_cast<std::size_t>(n)], "closePrice");
  if (then == 0) return std::nullopt;
  return (_number_member(list[0], "closePrice") - then) / then;
}

double _score_amount_surge(const std::vector<FiveMinuteBar>& bars) {
  if (bars.size() < 2) return 0;
  const double recent = bars[0].volume * bars[0].close;
  // The newest bar is compared with up to twenty bars before it, indexes 1 to 20. A shorter
  // history is averaged over the bars it has; the size check above guarantees at least one, so the
  // divisor is never zero.
  const std::size_t history_end = std::min<std::size_t>(bars.size(), 21);
  double history_sum = 0;
  for (std::size_t i = 1; i < history_end; ++i) history_sum += bars[i].volume * bars[i].close;
  const double average = history_sum / static_cast<double>(history_end - 1);
  // Without any traded amount in the history there is nothing to divide by.
  if (average <= 0) return 0;
  const double ratio = recent / average;
  // Steps are tested from the highest down, so the first match decides. A recent amount of 1,300
  // against an average of 1,000 gives 1.3, which fails 2.0 and 1.5 and earns 13.
  if (ratio >= 2.0) return 25;
  if (ratio >= 1.5) return 19;
  if (ratio >= 1.2) return 13;
  if (ratio >= 1.0) return 8;
  if (ratio >= 0.8) return 4;
  return 0;
}

double _score_buy_ratio(std::optional<double> buy_ratio) {
  if (!buy_ratio) return 0;
  if (*buy_ratio >= 0.65) return 20;
  if (*buy_ratio >= 0.58) return 15;
  if (*buy_ratio >= 0.5) return 8;
  return 0;
}

double _score_momentum(const base::Json& candles) {
  double sum = 0;
  int kept = 0;
  int positive = 0;
  for (int minutes : {5, 15, 30}) {
    // A lookback the list is too short for is left out of both the sum and the count, so it does
    // not pull the average towards zero.
    if (auto r = _return_over(candles, minutes)) {
      sum += *r;
      ++kept;
      if (*r > 0) ++positive;
    }
  }
  if (kept == 0) return 0;
  const double average = sum / kept;
  if (average <= 0) return 0;
  // The top step needs every available return to be positive, the next two at least two of them.
  // Returns of 0.04, 0.03 and -0.004 average 0.022 but have one negative, so they earn 12. With
  // six to fifteen candles only the 5-minute return exists: 0.03 earns 15, while 0.018 cannot have
  // two positives and earns 6.
  if (average >= 0.02 && positive == kept) return 15;
  if (average >= 0.015 && positive >= 2) return 12;
  if (average >= 0.01 && positive >= 2) return 9;
  if (average >= 0.005) return 6;
  if (average >= 0.002) return 3;
  return 0;
}

double _score_vwap_position(double price, std::optional<double> vwap) {
  // Guards the division below; an absent VWAP scores like a price under it.
  if (!vwap || *vwap <= 0) return 0;
  // Signed distance: a price of 10,060 over a VWAP of 10,000 gives 0.006 and 15 points, while any
  // price below the VWAP earns nothing.
  const double distance = (price - *vwap) / *vwap;
  if (distance >= 0.005) return 15;
  if (distance >= 0) return 10;
  return 0;
}

double _score_liquidity(const base::Json& orderbook) {
  const base::Json& asks = _levels(orderbook, "asks");
  const base::Json& bids = _levels(orderbook, "bids");
  // _best_price reads the first level unconditionally, so both sides must be non-empty from here
  // on.
  if (asks.empty() || bids.empty()) return 0;
  const double best_ask = _best_price(asks, std::less<>{});
  const double best_bid = _best_price(bids, std::greater<>{});
  const double mid = (best_ask + best_bid) / 2;
  if (mid <= 0) return 0;
  // Relative to the mid price, so cheap and expensive stocks share the same limits. Ask 10,020 and
  // bid 10,000 give 20 / 10,010, about 0.002 but just under it, hence 6 points.
  const double spread = (best_ask - best_bid) / mid;
  if (spread <= 0.001) return 10;
  if (spread <= 0.002) return 6;
  return 0;
}

double _score_market_alignment(const base::Json& candles,
                               const std::optional<base::Json>& index_candles) {
  if (!index_candles || _as_list(*index_candles, "index candles").empty()) return 0;
  const auto stock_return = _return_over(candles, 5);
  const auto index_return = _return_over(*index_candles, 5);
  if (!stock_return || !index_return) return 0;
  // Both must have risen; beating a falling index earns nothing.
  if (*stock_return <= 0 || *index_return <= 0) return 0;
  const double outperformance = *stock_return - *index_return;
  if (outperformance >= 0.01) return 10;
  if (outperformance >= 0.003) return 6;
  // A rising stock that lags its rising index still gets these points: 0.002 against 0.006 earns
  // 3, while 0.012 against 0.004 leads by 0.008 and earns 6.
  return 3;
}

}  // namespace detail
}  // namespace engine
