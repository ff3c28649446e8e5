#pragma once
// The per-stock conditions of the universe that go beyond the daily listing.
// Each turns its own failures into a verdict: a missing answer makes the
// opening-minutes check hold and the others fail.
#include <string>

#include "market/api_result.hpp"
#include "universe/candidate.hpp"
#include "universe/volume_history.hpp"

namespace universe::detail {

// The bars the opening-minutes check asks for.
inline constexpr int kOpeningBars = 200;

// What an answer says of a condition. `unknown`: the request failed, so the
// answer says nothing of the stock either way (an unreadable answer does: it fails).
enum class Verdict { holds, fails, unknown };

// The conditions read from their answers; the checks below ask and read.
// N from the bars answer: a failed request makes it hold, as documented.
bool first_3min_holds(const market::ApiResult& candles);
// O from the order-book answer.
Verdict orderbook_verdict(const market::ApiResult& book);
// (P and Q) or R or S from the program- and investor-trading answers. When one
// request failed, R or S from the other alone may still make it hold.
Verdict program_and_foreign_verdict(const market::ApiResult& program,
                                    const market::ApiResult& investor, double today_volume);

// A: the mean of the stock's recent daily volumes is at least MIN_AVG_VOLUME_5D;
// no history fails.
bool _passes_avg_volume(const std::string& code, const VolumeHistory& history);

// N: when the latest 200 one-minute bars reach back to the opening minutes,
// the first three of them lose no more than 10 %. One market-data request.
bool _check_first_3min(const std::string& code);

// O: resting sell volume is at least 0.8 times resting buy volume. One request.
bool _check_orderbook_imbalance(const std::string& code);

// (P and Q) or R or S over the latest two days of program and foreign flows;
// `today_volume` (shares) is the denominator of P. Always two requests.
bool _check_program_and_foreign(const std::string& code, double today_volume);

// N, then O, then the combined check, each skipped once one has failed.
bool _passes_intraday_filters(const Candidate& candidate);

}  // namespace universe::detail
