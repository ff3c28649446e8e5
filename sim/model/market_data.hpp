#pragma once
// The payloads of the market-data operations (the members inside "result"),
// built from the synthetic market at the clock's present. Numbers are written
// as JSON strings and timestamps with +09:00, as the real service does. Bars
// carry market time; quotes and order books carry the real time of the
// request, trades the real time at which the market reached them (see
// market_clock.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "sim/model/intraday_model.hpp"
#include "sim/model/market_clock.hpp"
#include "sim/model/stock_catalog.hpp"

namespace sim {

enum class Interval { Minute, Day };

// One trade of the tape, at a fractional market minute.
struct TapeTrade {
  double at = 0;
  double price = 0;
  double volume = 0;
};

// Where a page of bars ends: bars strictly before this moment.
using Before = std::optional<base::Instant>;

class MarketData {
 public:
  MarketData(const StockCatalog& catalog, const IntradayModel& model, const MarketClock& clock,
             std::uint64_t seed);

  // Items for the known codes among `codes`, in the order asked; unknown codes are left out.
  base::Json prices(const std::vector<std::string>& codes) const;
  base::Json orderbook(const StockProfile& stock) const;
  base::Json trades(const StockProfile& stock, int count) const;
  // The trades of minute `m`, oldest first, at times within it; every answer
  // about trades, polled or streamed, reads this one tape.
  std::vector<TapeTrade> tape(const StockProfile& stock, MarketMinute m) const;
  // The trades at times in (after, upto], oldest first.
  std::vector<TapeTrade> tape_between(const StockProfile& stock, double after, double upto) const;
  // A trade as the service writes it, stamped with the real time it happened.
  base::Json trade_json(const TapeTrade& trade) const;
  base::Json candles(const StockProfile& stock, Interval interval, int count, Before before) const;
  base::Json index_candles(const std::string& index, Interval interval, int count,
                           Before before) const;
  base::Json program_trades(const StockProfile& stock, int count, std::optional<Date> until) const;
  base::Json investor_trading(const StockProfile& stock, int count,
                              std::optional<Date> until) const;
  base::Json warnings(const StockProfile& stock) const;

  // The bars the candle operation would answer for the newest `count` minutes,
  // newest first (for tests that check the script against the program's rules).
  std::vector<MinuteBar> minute_bars(const StockProfile& stock, MarketMinute newest,
                                     int count) const;

 private:
  MarketMinute newest_minute(Before before) const;
  Date newest_date(Before before) const;
  std::vector<Date> trading_days(std::optional<Date> until, int count) const;
  double day_fraction(Date day) const;

  const StockCatalog& catalog_;
  const IntradayModel& model_;
  const MarketClock& clock_;
  std::uint64_t seed_;
};

// A number as the service writes it: "72000", "2812.45".
std::string number_text(double value);

}  // namespace sim
