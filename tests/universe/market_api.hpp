#pragma once
// A fake market-data API for the universe's live checks: a token endpoint and
// the four per-stock answers the checks ask for, scripted per stock code.
// Stocks without a script pass every check unless another default is set.
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/fake_server.hpp"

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

struct StockScript {
  // Each is the "result" of its answer; a status other than 200 answers an error.
  base::Json candles = base::Json{{"candles", bars({{"2026-03-23T09:00:00+09:00", 10000, 10000},
                                                    {"2026-03-23T09:01:00+09:00", 10000, 10000},
                                                    {"2026-03-23T09:02:00+09:00", 10000, 10000}})}};
  base::Json book = orderbook({1000}, {1000});
  base::Json program = base::Json{{"records", program_days({{100000, 500}, {100000, 500}})}};
  base::Json investor = base::Json{{"records", investor_days({500, 500})}};
  int candles_status = 200, book_status = 200, program_status = 200, investor_status = 200;
};

class MarketApi {
  mutable std::mutex mutex_;
  std::map<std::string, StockScript> scripts_;
  StockScript default_;

 public:
  MarketApi();
  void script(const std::string& code, StockScript script);
  // The answers of every stock without a script of its own.
  void set_default(StockScript script);

  // Market-data requests (everything but the token) received, in order.
  std::vector<test_support::RecordedRequest> data_requests() const;
  // Distinct codes whose bars were asked for: the stocks tested.
  std::set<std::string> codes_tested() const;
  // The code each market-data request was about.
  static std::string code_of(const test_support::RecordedRequest& request);

  test_support::FakeServer server;

 private:
  StockScript script_for(const std::string& code) const;
};

}  // namespace universe_test
