#include "market_api.hpp"

#include <regex>

#include "base/numbers.hpp"

namespace universe_test {
namespace {

std::string text(double value) {
  return base::format_double(value);
}

void answer(httplib::Response& res, int status, const base::Json& result) {
  if (status == 200)
    test_support::reply_json(res, base::Json{{"result", result}});
  else
    test_support::reply_json(
        res, base::Json{{"error", {{"code", "internal"}, {"message", "scripted failure"}}}},
        status);
}

}  // namespace

base::Json bars(const std::vector<std::tuple<std::string, double, double>>& oldest_first) {
  base::Json out = base::Json::array();
  for (auto it = oldest_first.rbegin(); it != oldest_first.rend(); ++it) {
    const auto& [stamp, open, close] = *it;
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
  int day = 23;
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
  int day = 23;
  for (double net : foreign_net)
    out.push_back(
        {{"date", "2026-03-" + std::to_string(day--)},
         {"updatedAt", "2026-03-23T14:35:08+09:00"},
         {"individual", nullptr},
         {"foreigner", {{"buyVolume", "0"}, {"sellVolume", "0"}, {"netBuyVolume", text(net)}}}});
  return out;
}

MarketApi::MarketApi() {
  server.post("/oauth2/token", [](const httplib::Request&, httplib::Response& res) {
    test_support::reply_json(res, {{"access_token", "t"}, {"expires_in", 86400}});
  });
  server.get("/api/v1/candles", [this](const httplib::Request& req, httplib::Response& res) {
    const auto s = script_for(req.get_param_value("symbol"));
    answer(res, s.candles_status, s.candles);
  });
  server.get("/api/v1/orderbook", [this](const httplib::Request& req, httplib::Response& res) {
    const auto s = script_for(req.get_param_value("symbol"));
    answer(res, s.book_status, s.book);
  });
  server.get(R"(/api/v1/stocks/([^/]+)/program-trades)",
             [this](const httplib::Request& req, httplib::Response& res) {
               const auto s = script_for(req.matches[1].str());
               answer(res, s.program_status, s.program);
             });
  server.get(R"(/api/v1/stocks/([^/]+)/investor-trading)",
             [this](const httplib::Request& req, httplib::Response& res) {
               const auto s = script_for(req.matches[1].str());
               answer(res, s.investor_status, s.investor);
             });
}

void MarketApi::script(const std::string& code, StockScript script) {
  std::lock_guard lock(mutex_);
  scripts_[code] = std::move(script);
}

void MarketApi::set_default(StockScript script) {
  std::lock_guard lock(mutex_);
  default_ = std::move(script);
}

StockScript MarketApi::script_for(const std::string& code) const {
  std::lock_guard lock(mutex_);
  const auto it = scripts_.find(code);
  return it == scripts_.end() ? default_ : it->second;
}

std::vector<test_support::RecordedRequest> MarketApi::data_requests() const {
  std::vector<test_support::RecordedRequest> out;
  for (auto& r : server.requests())
    if (r.path != "/oauth2/token") out.push_back(std::move(r));
  return out;
}

std::string MarketApi::code_of(const test_support::RecordedRequest& request) {
  static const std::regex stock_path(R"(/api/v1/stocks/([^/]+)/)");
  std::smatch m;
  if (std::regex_search(request.path, m, stock_path)) return m[1].str();
  return request.query_value("symbol");
}

std::set<std::string> MarketApi::codes_tested() const {
  std::set<std::string> out;
  for (const auto& r : data_requests())
    if (r.path == "/api/v1/candles") out.insert(code_of(r));
  return out;
}

}  // namespace universe_test
