/*
 * Answers market data requests as JSON: prices, order book, trades, candles, flows and warnings. A
 * method first asks the clock which minute or date is the newest, then takes figures from the
 * model or from a random stream keyed by seed, purpose, stock and period. Nothing is remembered
 * between calls, so repeated requests agree only because the keys and the order of the draws stay
 * the same. Time series run newest first, and the paged ones carry a cursor to the next older
 * page.
 */
#include "sim/model/market_data.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "sim/model/daily_rows.hpp"
#include "sim/model/seeded_random.hpp"
#include "sim/model/tick_size.hpp"

namespace sim {
namespace {

using base::Json;

// Upper limit of one trades reply, whatever count is asked for.
constexpr int kTradesKept = 50;
constexpr int kOrderbookLevels = 10;

// Prices and volume go out as text. Stock candles carry a currency; index candles do not, as they
// are in points.
Json candle_json(const std::string& stamp, double o, double h, double l, double c, double v,
                 bool with_currency) {
  Json j = Json::object();
  j["timestamp"] = stamp;
  j["openPrice"] = number_text(o);
  j["highPrice"] = number_text(h);
  j["lowPrice"] = number_text(l);
  j["closePrice"] = number_text(c);
  j["volume"] = number_text(v);
  if (with_currency) j["currency"] = "KRW";
  return j;
}

Json buy_sell(double buy, double sell) {
  // Rounded before the subtraction, so that the net equals the difference of the two printed
  // figures.
  buy = std::round(buy);
  sell = std::round(sell);
  // 500 against 500 becomes 499 sold and a net of 1. With no volume at all, both sides stay 0.
  if (buy == sell) sell = std::max(0.0, sell - 1);  // a day's net is never exactly flat
  Json j = Json::object();
  j["buyVolume"] = number_text(buy);
  j["sellVolume"] = number_text(sell);
  j["netBuyVolume"] = number_text(buy - sell);
  return j;
}

Json page(std::string_view list_name, Json list, const std::vector<Date>& days) {
  Json out = Json::object();
  // `until` includes its own day, so the cursor is the trading day before the oldest one listed,
  // and the next page repeats nothing. This needs `days` to be newest first.
  out["nextUntil"] =
      days.empty() ? Json(nullptr) : Json(format_date(previous_trading_day(days.back())));
  out[std::string(list_name)] = std::move(list);
  return out;
}

}  // namespace

std::string number_text(double value) {
  // Whole numbers are written without decimals or exponent: 2650.0 gives "2650". The bound stays
  // within the range where a double still holds each integer exactly.
  if (value == std::floor(value) && std::fabs(value) < 1e15) return fmt::format("{:.0f}", value);
  return base::format_double(value);
}

MarketData::MarketData(const StockCatalog& catalog, const IntradayModel& model,
                       const MarketClock& clock, std::uint64_t seed)
    : catalog_(catalog), model_(model), clock_(clock), seed_(seed) {}

// The newest bar that is both finished and starts before `before`, which is itself excluded. The
// clock's answer is the upper limit; the rest turns `before` into a market minute, which exists
// only inside sessions.
MarketMinute MarketData::newest_minute(Before before) const {
  MarketMinute newest = clock_.last_complete_minute();
  if (!before) return newest;
  const base::WallTime wall = base::to_kst_wall(*before);
  const auto day = std::chrono::floor<std::chrono::days>(wall);
  const Date date{day.time_since_epoch()};
  MarketMinute limit;
  if (!is_weekday(date)) {
    // On a day without trading, the last minute of the trading day before it.
    limit = first_minute_of(trading_day_on_or_before(date)) + kSessionMinutes - 1;
  } else {
    const auto since_open = wall - day - std::chrono::hours{kSessionOpenHour};
    const auto whole = std::chrono::floor<std::chrono::minutes>(since_open);
    // The opening instant itself belongs here as well, because the bar starting then is not before
    // it.
    if (since_open <= std::chrono::microseconds{0}) {
      limit = first_minute_of(date) - 1;  // the previous day's last minute
    } else if (whole.count() >= kSessionMinutes) {
      // After the close the count stops at the session's last minute. Counting on would run into
      // the next trading day, since market minutes follow each other without gaps. Exactly 30
      // minutes after the open gives the bar at offset 29 in the branch below, and 30 minutes and
      // 20 seconds the one at offset 30.
      limit = first_minute_of(date) + kSessionMinutes - 1;
    } else {
      // A bar starting exactly at `before` is not before it.
      limit = first_minute_of(date) + whole.count() - (since_open == whole ? 1 : 0);
    }
  }
  // A `before` in the future must not reveal minutes that are not finished.
  return std::min(newest, limit);
}

Date MarketData::newest_date(Before before) const {
  Date newest = date_of_minute(clock_.last_complete_minute());
  if (!before) return newest;
  // `before` is excluded: one microsecond less puts exactly midnight on the day that has just
  // ended.
  const Date limit = trading_day_on_or_before(kst_date(*before - std::chrono::microseconds{1}));
  return std::min(newest, limit);
}

std::vector<Date> MarketData::trading_days(std::optional<Date> until, int count) const {
  Date day = date_of_minute(clock_.last_complete_minute());
  // Here the given day is included, unlike `before` in the candle requests. A later date is cut to
  // the present trading day.
  if (until) day = std::min(day, trading_day_on_or_before(*until));
  std::vector<Date> days;
  // A count of 0 or less gives an empty list, which page turns into a null cursor.
  for (int i = 0; i < count; ++i, day = previous_trading_day(day)) days.push_back(day);
  return days;
}

// How much of the day's trading has happened: 1 for a past day, the share of
// the session so far (at least 15 %) for today's provisional figures.
double MarketData::day_fraction(Date day) const {
  const MarketMinute now = clock_.last_complete_minute();
  if (day < date_of_minute(now)) return 1.0;
  // minute_of_session counts from 0, so 1 is added: after the first minute, one minute has been
  // traded. The floor keeps early figures from being close to nothing.
  return std::max(0.15, (minute_of_session(now) + 1.0) / kSessionMinutes);
}

Json MarketData::prices(const std::vector<std::string>& codes) const {
  const MarketMinute m = clock_.last_complete_minute();
  // Taken once, so that the items of one reply carry the same stamp.
  const std::string stamp = millis_stamp(clock_.real_now());
  Json items = Json::array();
  for (const auto& code : codes) {
    const StockProfile* stock = catalog_.find(code);
    // Unknown codes are left out, so the reply can be shorter than the request and must be matched
    // by symbol.
    if (!stock) continue;
    Json j = Json::object();
    j["symbol"] = code;
    j["timestamp"] = stamp;
    j["lastPrice"] = number_text(model_.close_of(*stock, m));
    j["currency"] = "KRW";
    items.push_back(std::move(j));
  }
  return items;
}

Json MarketData::orderbook(const StockProfile& stock) const {
  const MarketMinute m = clock_.last_complete_minute();
  const double last = model_.close_of(stock, m);
  // The key holds the minute: the book stands still within a minute and is drawn anew for the
  // next.
  Stream s(key_of(seed_, static_cast<std::uint64_t>(Purpose::Orderbook), stock.key,
                  static_cast<std::uint64_t>(m)));
  // At least ten shares a level before the draws, so a stock with hardly any volume still shows a
  // book and the totals below stay above zero.
  const double per_level = std::max(10.0, model_.quiet_volume(stock) * 0.6);
  std::vector<double> bid_volume, ask_volume;
  double bid_total = 0, ask_total = 0;
  for (int i = 0; i < kOrderbookLevels; ++i) {
    // Levels deeper in the book hold more, 10 % of the base for each step, up to 1.9 times at the
    // tenth level.
    bid_volume.push_back(std::round(per_level * s.range(0.4, 1.6) * (1 + 0.1 * i)));
    ask_volume.push_back(per_level * s.range(0.4, 1.6) * (1 + 0.1 * i));
    bid_total += bid_volume.back();
    ask_total += ask_volume.back();
  }
  // Scripted stocks always rest more on the sell side than 0.8 times the buy
  // side (the order-book condition of the candidate universe); others vary.
  const double ratio = stock.scripted ? s.range(1.0, 1.4) : s.range(0.45, 1.5);
  // Scales the asks so that their sum comes to ratio times the bids. With 10,000 bid, 8,000 asked
  // and a ratio of 1.2, each ask grows by 1.5 to a sum of 12,000. Asks are rounded only here,
  // because rounding before the scaling would be lost.
  for (auto& v : ask_volume) v = std::max(1.0, std::round(v * ratio * bid_total / ask_total));

  Json asks = Json::array(), bids = Json::array();
  // The best bid is the last price and the best ask one tick above it, so the spread is one tick.
  double ask_price = last + tick_size(last), bid_price = last;
  for (int i = 0; i < kOrderbookLevels; ++i) {
    asks.push_back({{"price", number_text(ask_price)}, {"volume", number_text(ask_volume[i])}});
    bids.push_back({{"price", number_text(bid_price)}, {"volume", number_text(bid_volume[i])}});
    ask_price += tick_size(ask_price);
    // The tick is looked up just below the price, so a bid on the border of two price bands steps
    // down by the tick of the lower band. The price stops at 1 won.
    bid_price = std::max(1.0, bid_price - tick_size(bid_price - 1));
  }
  Json out = Json::object();
  out["timestamp"] = millis_stamp(clock_.real_now());
  out["currency"] = "KRW";
  out["asks"] = std::move(asks);
  out["bids"] = std::move(bids);
  return out;
}

// The tape of one minute: as many trades as the bar's volume calls for, each
// in a slot of its own inside the minute, the last at the bar's close. Sides
// are chosen so the tick rule (an uptick is a buy, a downtick a sell, an equal
// price keeps the side) finds the buy share of value the phase calls for.
std::vector<TapeTrade> MarketData::tape(const StockProfile& stock, MarketMinute m) const {
  const MinuteBar bar = model_.bar(stock, m);
  const double quiet = std::max(1.0, model_.quiet_volume(stock));
  // The minute is part of the key, so trades and tape_between rebuild the same tape however often
  // they ask for it. Draws must therefore not depend on the present moment.
  Stream s(key_of(seed_, static_cast<std::uint64_t>(Purpose::Trades), stock.key,
                  static_cast<std::uint64_t>(m)));
  const double target = stock.scripted ? buy_share_target(bar.phase) : s.range(0.35, 0.65);
  // Quiet volume gives 40 trades; a bar at 12 times that would give 480 and is held at 400. The
  // lower limit of 20 also keeps the division by count below valid.
  const int count =
      static_cast<int>(std::round(std::clamp(40.0 * bar.volume / quiet, 20.0, 400.0)));
  const double mean_volume = std::max(1.0, bar.volume / count);

  // Prices are kept as tick steps from an unknown start, because the start follows only once the
  // last trade is known.
  struct Tick {
    long steps;
    double volume;
    double at;
  };
  std::vector<Tick> ticks;
  ticks.reserve(static_cast<std::size_t>(count));
  bool buying = true;  // the tick rule calls the oldest trade a buy
  long steps = 0;
  double buy_value = 0, total = 0;
  for (int j = 0; j < count; ++j) {
    const double a = std::max(s.unit(), 1e-12), b = s.unit();
    const double normal = std::sqrt(-2 * std::log(a)) * std::cos(6.283185307179586 * b);
    // Log-normal sizes: many small trades and a few large ones. They are not scaled afterwards, so
    // their sum need not equal the bar's volume.
    const double volume = std::max(1.0, std::round(mean_volume * std::exp(0.7 * normal)));
    bool buy = true;
    if (j > 0) {
      // Asks what the buy share would be if this trade were a buy, and buys while that stays near
      // or under the target, with a random slack of 0.1 either way. With 700 of 1,000 bought and a
      // trade of 100, the share would be 0.727, so a target of 0.8 usually makes it a buy. Volume
      // stands in for value, as prices differ little within a minute.
      const double share_if_buy = (buy_value + volume) / (total + volume);
      buy = share_if_buy - target <= 0.2 * (s.unit() - 0.5);
      // A change of side has to move the price that way, or the tick rule would keep the old side.
      // While the side stays, one trade in ten moves the price further in the same direction.
      if (buy != buying)
        steps += buy ? 1 : -1;
      else if (s.chance(0.1))
        steps += buy ? 1 : -1;
    }
    buying = buy;
    total += volume;
    if (buy) buy_value += volume;
    // Trade j gets the middle 80 % of its own slot, so the times ascend and stay inside the
    // minute.
    const double at = static_cast<double>(m) + (j + s.range(0.1, 0.9)) / count;
    ticks.push_back({steps, volume, at});
  }

  const double step = tick_size(bar.close);
  // Shifts the whole tape so that the last trade lands on the close. With a close of 12,000, a
  // tick of 10 and a last step of 3, the offset is 11,970, and a trade at step 5 costs 12,020.
  const double offset = bar.close - static_cast<double>(ticks.back().steps) * step;
  std::vector<TapeTrade> out;
  out.reserve(ticks.size());
  // A long fall in a very cheap stock could reach zero or less; the price stops at one tick.
  for (const Tick& t : ticks)
    out.push_back({t.at, std::max(step, offset + static_cast<double>(t.steps) * step), t.volume});
  return out;
}

// Trades later than `after` and up to `upto` inclusive, oldest first. Calls whose limits join
// neither repeat nor miss a trade.
std::vector<TapeTrade> MarketData::tape_between(const StockProfile& stock, double after,
                                                double upto) const {
  std::vector<TapeTrade> out;
  // An empty or reversed span gives no trades; so does NaN, which fails the comparison.
  if (!(upto > after)) return out;
  const auto first = static_cast<MarketMinute>(std::floor(after));
  // The minute holding `upto` is built as a whole and then cut by the test on each trade.
  const auto last = static_cast<MarketMinute>(std::floor(upto));
  for (MarketMinute m = first; m <= last; ++m)
    for (const TapeTrade& t : tape(stock, m))
      if (t.at > after && t.at <= upto) out.push_back(t);
  return out;
}

Json MarketData::trade_json(const TapeTrade& trade) const {
  Json j = Json::object();
  j["price"] = number_text(trade.price);
  j["volume"] = number_text(trade.volume);
  // Goes through real_of rather than the present speed, so a trade made before a change of speed
  // keeps its stamp.
  j["timestamp"] = millis_stamp(clock_.real_of(trade.at));
  j["currency"] = "KRW";
  return j;
}

// The newest trades that have happened by the present market moment, newest
// first: the forming minute's so far, then those of the minutes before.
Json MarketData::trades(const StockProfile& stock, int count) const {
  const double now = clock_.minute_now();
  const int wanted = std::min(count, kTradesKept);
  Json items = Json::array();
  // Ends because a tape has at least 20 trades: even when the forming minute has none yet, three
  // earlier ones fill the limit of 50. A count of 0 or less never enters the loop.
  for (auto m = static_cast<MarketMinute>(std::floor(now)); static_cast<int>(items.size()) < wanted;
       --m) {
    const std::vector<TapeTrade> minute = tape(stock, m);
    for (auto it = minute.rbegin(); it != minute.rend(); ++it) {
      // The tape is that of the full minute; trades later than the present have not happened yet.
      if (it->at > now) continue;
      items.push_back(trade_json(*it));
      // Leaves the inner loop only; the outer condition then ends the search.
      if (static_cast<int>(items.size()) == wanted) break;
    }
  }
  return items;
}

std::vector<MinuteBar> MarketData::minute_bars(const StockProfile& stock, MarketMinute newest,
                                               int count) const {
  std::vector<MinuteBar> bars;
  // A negative count would turn into a huge size without the max.
  bars.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) bars.push_back(model_.bar(stock, newest - i));
  return bars;
}

Json MarketData::candles(const StockProfile& stock, Interval interval, int count,
                         Before before) const {
  Json list = Json::array();
  if (interval == Interval::Minute) {
    for (const MinuteBar& b : minute_bars(stock, newest_minute(before), count))
      list.push_back(
          candle_json(minute_stamp(b.minute), b.open, b.high, b.low, b.close, b.volume, true));
  } else {
    Date day = newest_date(before);
    for (int i = 0; i < count; ++i, day = previous_trading_day(day)) {
      // Daily candles are drawn on their own and not summed from minute bars, so the two intervals
      // need not agree for the same day.
      const DailyRow r = daily_row(stock, day, seed_);
      list.push_back(candle_json(day_stamp(day), r.open, r.high, r.low, r.close, r.volume, true));
    }
  }
  Json out = Json::object();
  // Copied, not moved, because the next line still reads the last candle.
  out["candles"] = list;
  // The oldest candle's own stamp: `before` excludes it, so the next page goes on with the one
  // before.
  out["nextBefore"] = list.empty() ? Json(nullptr) : list.back()["timestamp"];
  return out;
}

Json MarketData::index_candles(const std::string& index, Interval interval, int count,
                               Before before) const {
  Json list = Json::array();
  if (interval == Interval::Minute) {
    const MarketMinute newest = newest_minute(before);
    for (int i = 0; i < count; ++i) {
      const MinuteBar b = model_.index_bar(index, newest - i);
      list.push_back(
          candle_json(minute_stamp(b.minute), b.open, b.high, b.low, b.close, b.volume, false));
    }
  } else {
    const MarketMinute now = clock_.last_complete_minute();
    Date day = newest_date(before);
    for (int i = 0; i < count; ++i, day = previous_trading_day(day)) {
      const MarketMinute first = first_minute_of(day);
      // The present day's candle ends at the newest finished minute.
      const MarketMinute last = std::min(first + kSessionMinutes - 1, now);
      double high = 0, low = 1e18, volume = 0;
      // Reads every tenth bar and counts its volume ten times, so 100 minutes cost 10 bars. High
      // and low are those of the bars read. The loop runs at least once, since newest_date never
      // passes the present day, so the starting low of 1e18 is replaced.
      for (MarketMinute m = first; m <= last; m += 10) {
        const MinuteBar b = model_.index_bar(index, m);
        high = std::max(high, b.high);
        low = std::min(low, b.low);
        volume += b.volume * 10;
      }
      const MinuteBar open = model_.index_bar(index, first);
      const MinuteBar close = model_.index_bar(index, last);
      // The last minute is often not among the bars read, so the close joins high and low here;
      // otherwise it could lie outside them.
      list.push_back(candle_json(format_date(day) + "T09:00:00+09:00", open.open,
                                 std::max(high, close.close), std::min(low, close.close),
                                 close.close, volume, false));
    }
  }
  Json out = Json::object();
  out["candles"] = list;
  out["nextBefore"] = list.empty() ? Json(nullptr) : list.back()["timestamp"];
  return out;
}

Json MarketData::program_trades(const StockProfile& stock, int count,
                                std::optional<Date> until) const {
  const auto days = trading_days(until, count);
  Json records = Json::array();
  for (const Date day : days) {
    // The 1 here and the 2 in investor_trading keep their draws apart, although purpose, stock and
    // day are the same.
    Stream s(key_of(seed_, static_cast<std::uint64_t>(Purpose::Flows), stock.key, 1,
                    static_cast<std::uint64_t>(day.time_since_epoch().count())));
    // The draws are fixed for the day, so the present day's figures grow with the session by this
    // factor alone.
    const double volume = stock.daily_volume * day_fraction(day);
    const double arb = volume * s.range(0.005, 0.02);
    const double non_arb = volume * (stock.scripted ? s.range(0.08, 0.16) : s.range(0.02, 0.12));
    Json r = Json::object();
    r["date"] = format_date(day);
    r["arbitrage"] = buy_sell(arb, arb * s.range(0.8, 1.2));
    // A scripted stock sells at most 95 % of what it buys here, which makes its net a buy; for
    // others the net can go either way.
    r["nonArbitrage"] =
        buy_sell(non_arb, non_arb * (stock.scripted ? s.range(0.7, 0.95) : s.range(0.6, 1.4)));
    records.push_back(std::move(r));
  }
  return page("records", std::move(records), days);
}

Json MarketData::investor_trading(const StockProfile& stock, int count,
                                  std::optional<Date> until) const {
  const auto days = trading_days(until, count);
  const MarketMinute now = clock_.last_complete_minute();
  const Date today = date_of_minute(now);
  Json records = Json::array();
  for (const Date day : days) {
    Stream s(key_of(seed_, static_cast<std::uint64_t>(Purpose::Flows), stock.key, 2,
                    static_cast<std::uint64_t>(day.time_since_epoch().count())));
    const double volume = stock.daily_volume * day_fraction(day);
    const double f_buy = volume * s.range(0.1, 0.25);
    // As with program trades, foreigners come out as net buyers of a scripted stock.
    const double f_sell = f_buy * (stock.scripted ? s.range(0.75, 0.95) : s.range(0.7, 1.3));
    const double i_buy = volume * s.range(0.08, 0.2);
    const double i_sell = i_buy * s.range(0.7, 1.3);
    const double o_buy = volume * s.range(0.005, 0.02);
    const double o_sell = o_buy * s.range(0.7, 1.3);
    // Individuals take the other side of everyone else.
    const double p_buy = volume * s.range(0.5, 0.7);
    // Makes the nets of the four groups add up to zero before rounding: if foreigners buy 300 net
    // and institutions sell 100 net, individuals sell 200 more than they buy.
    const double p_sell = p_buy + (f_buy - f_sell) + (i_buy - i_sell) + (o_buy - o_sell);

    Json r = Json::object();
    r["date"] = format_date(day);
    if (day == today) {
      // The end of the newest finished minute, which is how far the provisional figures reach.
      const auto f = base::fields_of(wall_of_minute(now + 1));
      r["updatedAt"] = fmt::format("{}T{:02}:{:02}:00+09:00", format_date(day), f.hour, f.minute);
    } else {
      // A past day's figures were settled at the start of the next trading day.
      r["updatedAt"] = format_date(trading_day_at(trading_day_index(day) + 1)) + "T09:10:00+09:00";
    }
    const bool provisional = day == today;
    // Provisional figures cover foreigners and institutions only; the other groups are null until
    // the day is past.
    r["individual"] = provisional ? Json(nullptr) : buy_sell(p_buy, std::max(0.0, p_sell));
    r["foreigner"] = buy_sell(f_buy, f_sell);
    Json institution = buy_sell(i_buy, i_sell);
    if (provisional) {
      institution["breakdown"] = nullptr;
    } else {
      static constexpr std::array<const char*, 7> kKinds = {
          "financialInvestment",       "insurance",  "trust", "privateEquityFund", "bank",
          "otherFinancialInstitution", "pensionFund"};
      // Paired with kKinds by position and adding up to 1. Each part is rounded by itself, so the
      // parts can miss the total by a few shares.
      static constexpr std::array<double, 7> kShares = {0.55, 0.04, 0.08, 0.1, 0.02, 0.03, 0.18};
      Json breakdown = Json::object();
      for (std::size_t k = 0; k < kKinds.size(); ++k)
        breakdown[kKinds[k]] = buy_sell(i_buy * kShares[k], i_sell * kShares[k]);
      institution["breakdown"] = std::move(breakdown);
    }
    r["institution"] = std::move(institution);
    r["otherCorporation"] = provisional ? Json(nullptr) : buy_sell(o_buy, o_sell);
    if (provisional) {
      r["foreignerHolding"] = nullptr;
      r["cfd"] = nullptr;
    } else {
      // The last draw of the stream, made for past days only. A draw placed after it would get a
      // different value on the day itself than later.
      const double holding = std::round(stock.shares * s.range(0.05, 0.5));
      // The limit is the full number of shares, and the rate is a fraction with four decimals:
      // 250,000 of 1,000,000 gives 0.25.
      r["foreignerHolding"] = {
          {"holdingQuantity", number_text(holding)},
          {"limitQuantity", number_text(stock.shares)},
          {"holdingRate",
           number_text(std::round(holding / std::max(1.0, stock.shares) * 1e4) / 1e4)}};
      // The quantities use the same fixed fractions as the rate texts beside them; change both
      // together.
      r["cfd"] = {{"buyBalanceQuantity", number_text(std::round(stock.shares * 0.0002))},
                  {"buyBalanceRate", "0.0002"},
                  {"sellBalanceQuantity", number_text(std::round(stock.shares * 0.0001))},
                  {"sellBalanceRate", "0.0001"}};
    }
    records.push_back(std::move(r));
  }
  return page("records", std::move(records), days);
}

Json MarketData::warnings(const StockProfile& stock) const {
  const MarketMinute m = clock_.last_complete_minute();
  const Date today = date_of_minute(m);
  Json items = Json::array();
  // A warning without an end date is open and gets null there.
  auto add = [&](const char* type, Date start, std::optional<Date> end) {
    Json w = Json::object();
    w["warningType"] = type;
    w["exchange"] = "KRX";
    w["startDate"] = format_date(start);
    w["endDate"] = end ? Json(format_date(*end)) : Json(nullptr);
    items.push_back(std::move(w));
  };
  const long day_index = trading_day_index(today);
  // The dates move along with the present day, so an overheated stock is in the middle of its
  // warning on each day.
  if (stock.overheated)
    add("OVERHEATED", trading_day_at(day_index - 2), trading_day_at(day_index + 3));
  if (stock.scripted) {
    // A volatility interruption after some runs, once the entry window has passed.
    const MinuteBar bar = model_.bar(stock, m);
    // The draw hangs on the episode's index, so it is settled once per episode. The reversal lasts
    // one minute, so the warning shows only while that minute is the newest finished one, in about
    // 40 % of the runs.
    const EpisodeRef ep = model_.episode_of(stock, m);
    const auto key = key_of(seed_, static_cast<std::uint64_t>(Purpose::Warnings), stock.key,
                            static_cast<std::uint64_t>(ep.index));
    if (bar.phase == Phase::Reversal && unit_of(key) < 0.4) add("VI_DYNAMIC", today, std::nullopt);
  } else {
    // Keyed by date: a stock has the investment warning for a whole day or not at all, on about 4
    // % of days.
    const auto key = key_of(seed_, static_cast<std::uint64_t>(Purpose::Warnings), stock.key,
                            static_cast<std::uint64_t>(today.time_since_epoch().count()));
    if (unit_of(key) < 0.04) add("INVESTMENT_WARNING", trading_day_at(day_index - 4), std::nullopt);
    if (stock.kind == StockKind::Suspended)
      add("LIQUIDATION_TRADING", trading_day_at(day_index - 10), trading_day_at(day_index + 5));
  }
  return items;
}

}  // namespace sim
