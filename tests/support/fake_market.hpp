#pragma once
// The market-data API in process, on a fake server a test owns or lends: a
// token endpoint that issues "t1", "t2", ..., per-stock answers scripted by
// stock code, and a canned answer for every GET. Each part is routed when a
// test first uses it, so a test may route other paths of the same server.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "support/fake_server.hpp"

namespace test_support {

// What the API answers about one stock: each payload is the "result" of its
// answer; a status other than 200 answers an error instead.
struct StockScript {
  base::Json prices = base::Json::array();
  base::Json candles = base::Json::array();
  base::Json book = base::Json::array();
  base::Json trades = base::Json::array();
  base::Json warnings = base::Json::array();
  base::Json program = base::Json::array();
  base::Json investor = base::Json::array();
  int prices_status = 200, candles_status = 200, book_status = 200, trades_status = 200,
      warnings_status = 200, program_status = 200, investor_status = 200;
};

class FakeMarketApi {
 public:
  FakeMarketApi();  // on a server of its own
  // On a lent server, which must stop before this object goes.
  explicit FakeMarketApi(FakeServer& server);
  ~FakeMarketApi();
  FakeMarketApi(const FakeMarketApi&) = delete;
  FakeMarketApi& operator=(const FakeMarketApi&) = delete;

  FakeServer& server() { return server_; }
  const FakeServer& server() const { return server_; }

  // The token endpoint. Seconds stated in `expires_in` (absent leaves the
  // member out); an answer given instead of a token; a wait before answering.
  void issue_tokens();
  void set_token_lifetime(std::optional<base::Json> expires_in);
  void set_token_answer(int status, std::string body, std::string content_type);
  void set_token_delay(std::chrono::milliseconds delay);
  int tokens_issued() const { return tokens_issued_.load(); }
  // Form fields of every token request, in the order received.
  std::vector<base::Params> token_forms() const;

  // Scripted stocks; stocks without a script answer the default.
  void script(const std::string& code, StockScript script);
  void set_default(StockScript script);
  // Trades answers made when asked, for stocks with a script of their own
  // whose trades status is 200.
  void make_trades(std::function<base::Json()> make);
  // Called with the path and code before any answer about a stock (may block).
  void on_request(std::function<void(const std::string& path, const std::string& code)> hook);

  // Answers every GET with `body` (status 200), or with the given status and
  // text, ahead of the scripts; a later call replaces the answer.
  void serve_all(const base::Json& body);
  void serve_all(int status, std::string body, std::string content_type = "application/json");

  // The GET requests received, in order.
  std::vector<RecordedRequest> data_requests() const;
  // Distinct codes whose bars were asked for.
  std::set<std::string> codes_tested() const;
  // The code a per-stock request was about.
  static std::string code_of(const RecordedRequest& request);

 private:
  struct CannedAnswer {
    int status;
    std::string body, content_type;
  };
  void route_stocks();
  bool answer_canned(httplib::Response& res) const;
  // The script of `code` (the default when it has none) and whether it has one.
  std::pair<StockScript, bool> script_for(const std::string& code) const;

  std::unique_ptr<FakeServer> own_server_;
  FakeServer& server_;
  mutable std::mutex mutex_;
  bool tokens_routed_ = false, stocks_routed_ = false;
  std::atomic<int> tokens_issued_{0};
  std::vector<base::Params> token_forms_;
  std::optional<base::Json> expires_in_ = base::Json(86400);
  std::optional<CannedAnswer> token_answer_;
  std::chrono::milliseconds token_delay_{0};
  std::optional<CannedAnswer> get_answer_;
  std::map<std::string, StockScript> scripts_;
  StockScript default_;
  std::function<base::Json()> make_trades_;
  std::function<void(const std::string&, const std::string&)> hook_;
};

}  // namespace test_support
