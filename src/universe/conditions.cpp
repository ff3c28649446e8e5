/*
 * Judges one stock against the conditions beyond the daily listing, with the reading of answers
 * kept apart from the fetching. The verdict functions take finished answers and catch the
 * exceptions their helpers throw for malformed data, so an unreadable answer becomes a verdict
 * instead of ending the build. The _check functions fetch and then call them, reducing the verdict
 * to a bool in which unknown counts as a failure.
 */
#include "universe/conditions.hpp"

#include <cmath>
#include <numeric>
#include <stdexcept>

#include "base/numbers.hpp"
#include "base/text.hpp"
#include "market/operations.hpp"
#include "universe/constants.hpp"

namespace universe::detail {
namespace {

// Bars reaching back this far include the day's opening minutes (09:00 to 09:09).
bool stamped_in_opening_minutes(const base::Json& bar) {
  const auto it = bar.find("timestamp");
  const std::string stamp = it != bar.end() && it->is_string() ? it->get<std::string>() : "";
  // Sixteen characters reach exactly to the minutes of a date-and-time stamp, so seconds or an
  // offset further on cannot match.
  const auto head = base::utf8_prefix(stamp, 16);
  return head.find("T09:0") != std::string::npos || head.find(" 09:0") != std::string::npos;
}

// A list member that may be absent (null), which counts as empty.
const base::Json& list_or_empty(const base::Json& value) {
  // Static because a reference to it is returned and must stay valid after the call.
  static const base::Json empty = base::Json::array();
  if (value.is_null()) return empty;
  if (!value.is_array()) throw std::invalid_argument("목록이 아닙니다");
  return value;
}

double side_total(const base::Json& side) {
  double total = 0;
  for (const auto& level : list_or_empty(side)) total += base::number_member(level, "volume");
  return total;
}

// `member` of the sub-record `record` of a daily item; an absent or null
// sub-record or member counts as 0.
double flow(const base::Json& item, const char* record, const char* member) {
  // Wrong shapes throw while absent ones count as 0: a day without a record is a day without flow,
  // but a malformed one makes the answer unreadable.
  if (!item.is_object()) throw std::invalid_argument("일별 항목이 객체가 아닙니다");
  const auto it = item.find(record);
  if (it == item.end() || it->is_null()) return 0;
  if (!it->is_object())
    throw std::invalid_argument(std::string(record) + " 항목이 객체가 아닙니다");
  return base::number_member_or(*it, member, 0);
}

double program_buy(const base::Json& item) {
  return flow(item, "arbitrage", "buyVolume") + flow(item, "nonArbitrage", "buyVolume");
}
double program_net(const base::Json& item) {
  return flow(item, "arbitrage", "netBuyVolume") + flow(item, "nonArbitrage", "netBuyVolume");
}
double foreign_net(const base::Json& item) {
  return flow(item, "foreigner", "netBuyVolume");
}

// Each of the latest PERSIST_DAYS days shows a flow of at least PERSIST_MIN_VOLUME
// shares in either direction.
template <typename Net>
bool persists(const base::Json& items, Net net) {
  // Too few days cannot show persistence, and the test also keeps the indexing below inside the
  // array.
  if (items.size() < static_cast<std::size_t>(PERSIST_DAYS)) return false;
  bool all = true;
  // Every day is read even after one falls short: an unreadable day fails the whole check.
  for (int day = 0; day < PERSIST_DAYS; ++day)
    if (std::abs(net(items[static_cast<std::size_t>(day)])) < PERSIST_MIN_VOLUME) all = false;
  return all;
}

}  // namespace

bool _passes_avg_volume(const std::string& code, const VolumeHistory& history) {
  const auto it = history.find(code);
  // Besides failing a stock without history, this keeps the mean from dividing by zero.
  if (it == history.end() || it->second.empty()) return false;
  const auto& volumes = it->second;
  const double mean =
      std::accumulate(volumes.begin(), volumes.end(), 0.0) / static_cast<double>(volumes.size());
  return mean >= MIN_AVG_VOLUME_5D;
}

// Only a readable fall beyond the limit fails a stock; a failed request, too few bars, bars
// starting later in the day or malformed data all let it through.
bool first_3min_holds(const market::ApiResult& result) {
  if (!result.ok) return true;
  try {
    const auto& bars = list_or_empty(result["candles"]);  // newest first
    // With fewer than three bars the unsigned size() - 3 would wrap around.
    if (bars.size() < 3) return true;
    const auto& oldest = bars[bars.size() - 1];
    // The list runs newest first, so the third bar of the day sits third from the end. An open of
    // 10,000 and a third close of 8,900 give -11 %, which fails; 9,100 gives -9 %, which holds.
    const auto& third_oldest = bars[bars.size() - 3];
    if (!stamped_in_opening_minutes(oldest)) return true;
    const double open = base::number_member(oldest, "openPrice");
    const double close = base::number_member(third_oldest, "closePrice");
    if (open <= 0) return true;
    const double change = (close - open) / open * 100;
    return change >= FIRST_3MIN_MIN_CHANGE_PCT;
  } catch (const std::exception&) {
    return true;
  }
}

Verdict orderbook_verdict(const market::ApiResult& result) {
  if (!result.ok) return Verdict::unknown;
  try {
    const double asks = side_total(result["asks"]);
    const double bids = side_total(result["bids"]);
    // Without this an empty book would hold, because 0 asks are at least 0.8 times 0 bids. With
    // 1,000 bid shares, 800 on the sell side are enough.
    if (bids <= 0) return Verdict::fails;
    return asks >= bids * SELL_BID_RATIO_MIN ? Verdict::holds : Verdict::fails;
  } catch (const std::exception&) {
    return Verdict::fails;
  }
}

Verdict program_and_foreign_verdict(const market::ApiResult& program,
                                    const market::ApiResult& investor, double today_volume) {
  // R needs the program days alone and S the investor days alone, so one
  // answer that came may settle the check while the other failed.
  const auto persisting = [](const market::ApiResult& result, auto net) {
    try {
      return result.ok && persists(list_or_empty(result["items"]), net);
    } catch (const std::exception&) {
      return false;
    }
  };
  // P and Q together need both answers, so with one missing just R or S can settle the check. If
  // neither does, the result is unknown rather than a failure, which lets the build keep a member
  // or ask a new stock again.
  if (!program.ok || !investor.ok) {
    if (persisting(program, program_net) || persisting(investor, foreign_net))
      return Verdict::holds;
    return Verdict::unknown;
  }
  try {
    const auto& program_days = list_or_empty(program["items"]);
    const auto& investor_days = list_or_empty(investor["items"]);
    if (program_days.empty() || investor_days.empty()) return Verdict::fails;

    // Index 0 is the latest day. Program buying of 50,000 out of 2,000,000 shares gives 0.025,
    // inside the range of P; a volume of 0 gives ratio 0 and fails P instead of dividing by zero.
    const double buy = program_buy(program_days[0]);
    const double ratio = today_volume > 0 ? buy / today_volume : 0.0;
    const bool p = ratio >= PROGRAM_BUY_RATIO_MIN && ratio <= PROGRAM_BUY_RATIO_MAX;
    const bool q = foreign_net(investor_days[0]) >= FOREIGN_NET_BUY_MIN_TODAY;
    // R and S are computed even when P and Q already hold, so an unreadable day in either answer
    // still throws and fails the stock.
    const bool r = persists(program_days, program_net);
    const bool s = persists(investor_days, foreign_net);
    return (p && q) || r || s ? Verdict::holds : Verdict::fails;
  } catch (const std::exception&) {
    return Verdict::fails;
  }
}

bool _check_first_3min(const std::string& code) {
  return first_3min_holds(market::fetch_candles(code, "1m", kOpeningBars));
}

bool _check_orderbook_imbalance(const std::string& code) {
  return orderbook_verdict(market::fetch_orderbook(code)) == Verdict::holds;
}

bool _check_program_and_foreign(const std::string& code, double today_volume) {
  const auto program = market::fetch_program_trades(code, PERSIST_DAYS);
  const auto investor = market::fetch_investor_trading(code, PERSIST_DAYS);
  return program_and_foreign_verdict(program, investor, today_volume) == Verdict::holds;
}

// Stopping at the first failure spares requests: a stock sends one, two or four, with the
// costliest check last.
bool _passes_intraday_filters(const Candidate& candidate) {
  if (!_check_first_3min(candidate.code)) return false;
  if (!_check_orderbook_imbalance(candidate.code)) return false;
  return _check_program_and_foreign(candidate.code, candidate.volume);
}

}  // namespace universe::detail
