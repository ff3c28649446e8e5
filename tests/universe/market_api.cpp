/*
 * Turns plain figures into the JSON answers of the fake market-data API, with prices and volumes
 * written as text. The builders produce candles, an order book, program-trading days and investor
 * days. StockScript calls them to fill its four answers, and MarketApi installs such a script as
 * the default, so a test needs to write a script just for a stock that should behave differently.
 */
#include "market_api.hpp"

#include <algorithm>

#include "base/numbers.hpp"

namespace universe_test {
namespace {

std::string text(double value) {
  return base::format_double(value);
}

}  // namespace

base::Json bars(const std::vector<std::tuple<std::string, double, double>>& oldest_first) {
  base::Json out = base::Json::array();
  for (auto it = oldest_first.rbegin(); it != oldest_first.rend(); ++it) {
    const auto& [stamp, open, close] = *it;
    // High and low are taken from the open and close, so a bar never reaches beyond its body: open
    // 100 and close 90 give high 100 and low 90.
    out.push_back({{"timestamp", stamp},
                   {"openPrice", text(open)},
                   {"highPrice", text(std::max(open, close))},
                   {"lowPrice", text(std::min(open, close))},
                   {"closePrice", text(close)},
                   {"volume", "1000"},
                   {"currency", "KRW"}});
  }
  return out;
}

base::Json orderbook(const std::vector<double>& ask_volumes,
                     const std::vector<double>& bid_volumes) {
  // Both sides start at the best price and move away from it. Three ask volumes sit at 10010,
  // 10020 and 10030, three bid volumes at 10000, 9990 and 9980.
  auto side = [](const std::vector<double>& volumes, double first_price, double step) {
    base::Json levels = base::Json::array();
    double price = first_price;
    for (double v : volumes) {
      levels.push_back({{"price", text(price)}, {"volume", text(v)}});
      price += step;
    }
    return levels;
  };
  return {{"timestamp", "2026-03-23T09:30:00+09:00"},
          {"currency", "KRW"},
          {"asks", side(ask_volumes, 10010, 10)},
          {"bids", side(bid_volumes, 10000, -10)}};
}

base::Json program_days(const std::vector<std::pair<double, double>>& buy_and_net) {
  base::Json out = base::Json::array();
  // Dates count back one calendar day per entry, weekends included. Up to 14 entries keep a
  // two-digit day, from 23 down to 10.
  int day = 23;
  // The second kind gets the remainder, so both add up to the given figure: a net volume of 500
  // becomes 250 and 250.
  for (const auto& [buy, net] : buy_and_net) {
    // Split between the two kinds of program trading, as the server reports them.
    out.push_back(
        {{"date", "2026-03-" + std::to_string(day--)},
         {"arbitrage",
          {{"buyVolume", text(buy / 2)}, {"sellVolume", "0"}, {"netBuyVolume", text(net / 2)}}},
         {"nonArbitrage",
          {{"buyVolume", text(buy - buy / 2)},
           {"sellVolume", "0"},
           {"netBuyVolume", text(net - net / 2)}}}});
  }
  return out;
}

base::Json investor_days(const std::vector<double>& foreign_net) {
  base::Json out = base::Json::array();
  // Counts back as program_days does. The individual entry is null, so the figures have to be read
  // from foreigner.
  int day = 23;
  for (double net : foreign_net)
    out.push_back(
        {{"date", "2026-03-" + std::to_string(day--)},
         {"updatedAt", "2026-03-23T14:35:08+09:00"},
         {"individual", nullptr},
         {"foreigner", {{"buyVolume", "0"}, {"sellVolume", "0"}, {"netBuyVolume", text(net)}}}});
  return out;
}

StockScript::StockScript() {
  // Three minutes with open equal to close, so the price does not move at all.
  candles = base::Json{{"candles", bars({{"2026-03-23T09:00:00+09:00", 10000, 10000},
                                         {"2026-03-23T09:01:00+09:00", 10000, 10000},
                                         {"2026-03-23T09:02:00+09:00", 10000, 10000}})}};
  book = orderbook({1000}, {1000});
  program = base::Json{{"records", program_days({{100000, 500}, {100000, 500}})}};
  investor = base::Json{{"records", investor_days({500, 500})}};
}

MarketApi::MarketApi() {
  issue_tokens();
  // This is the script of this namespace with its answers filled in, not the test_support type it
  // derives from.
  set_default(StockScript());
}

}  // namespace universe_test
