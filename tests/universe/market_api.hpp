#pragma once
// Answers of the market-data API for the universe's live checks: the four
// per-stock answers the checks ask for, built from the figures they judge.
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "support/fake_market.hpp"

namespace universe_test {

// One-minute bars oldest first from (timestamp, open, close) triples, in the
// server's order (newest first, numbers as text).
base::Json bars(const std::vector<std::tuple<std::string, double, double>>& oldest_first);

// An order book with one level per volume on each side.
base::Json orderbook(const std::vector<double>& ask_volumes,
                     const std::vector<double>& bid_volumes);

// Program-trading days, latest first, from (arbitrage + non-arbitrage) buy and net volumes.
base::Json program_days(const std::vector<std::pair<double, double>>& buy_and_net);

// Investor-trading days, latest first, from foreign net volumes.
base::Json investor_days(const std::vector<double>& foreign_net);

// A stock that passes every live check unless a test changes its answers.
struct StockScript : test_support::StockScript {
  StockScript();
};

// The fake market-data API of the universe tests: stocks without a script pass.
class MarketApi : public test_support::FakeMarketApi {
 public:
  MarketApi();
};

}  // namespace universe_test
