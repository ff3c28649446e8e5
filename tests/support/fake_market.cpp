/*
 * Answers token and market-data requests from state that the test sets while handlers read it, so
 * mutex_ guards that state. A GET about a stock tries the canned answer first, then runs the hook,
 * then takes status and payload from the script of its code or from the default. Handlers copy the
 * hook, the trade maker and the script under the lock and use them after releasing it, so a
 * callback may block or call back into this object. Routes are registered on first use and capture
 * `this`, so the server must stop before the object goes.
 */
#include "support/fake_market.hpp"

#include <regex>
#include <sstream>
#include <thread>

namespace test_support {
namespace {

constexpr const char* kTokenPath = "/oauth2/token";

// For a status other than 200 the scripted payload is dropped and a fixed error body goes out.
void answer(httplib::Response& res, int status, const base::Json& result) {
  if (status == 200)
    reply_json(res, base::Json{{"result", result}});
  else
    reply_json(res, base::Json{{"error", {{"message", "fail"}}}}, status);
}

std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

}  // namespace

// own_server_ is declared before server_ in the class, so the server exists when the reference
// binds to it. Swapping the two members would dereference an empty pointer.
FakeMarketApi::FakeMarketApi()
    : own_server_(std::make_unique<FakeServer>()), server_(*own_server_) {}

FakeMarketApi::FakeMarketApi(FakeServer& server) : server_(server) {}

FakeMarketApi::~FakeMarketApi() {
  // Handlers under way read the scripts: they end before the scripts go.
  if (own_server_) own_server_->stop();
}

void FakeMarketApi::issue_tokens() {
  std::lock_guard lock(mutex_);
  // A second call finds the flag set and leaves the route as it is.
  if (std::exchange(tokens_routed_, true)) return;
  server_.post(kTokenPath, [this](const httplib::Request& req, httplib::Response& res) {
    std::unique_lock lock(mutex_);
    token_forms_.push_back(parse_params(req.body));
    // The form is recorded before the wait, so a test can see a request that is still unanswered.
    // The lock is released while sleeping so that other requests and setters go on; an answer or
    // lifetime set meanwhile still applies to this request.
    const auto delay = token_delay_;
    lock.unlock();
    std::this_thread::sleep_for(delay);
    lock.lock();
    if (token_answer_) {
      res.status = token_answer_->status;
      res.set_content(token_answer_->body, token_answer_->content_type);
      return;
    }
    // Canned answers return above, so the counter moves only for issued tokens: the first is "t1"
    // and tokens_issued() then gives 1.
    base::Json body = {{"access_token", "t" + std::to_string(++tokens_issued_)},
                       {"token_type", "Bearer"}};
    if (expires_in_) body["expires_in"] = *expires_in_;
    reply_json(res, body);
  });
}

void FakeMarketApi::set_token_lifetime(std::optional<base::Json> expires_in) {
  std::lock_guard lock(mutex_);
  expires_in_ = std::move(expires_in);
}

void FakeMarketApi::set_token_answer(int status, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  token_answer_ = CannedAnswer{status, std::move(body), std::move(content_type)};
}

void FakeMarketApi::set_token_delay(std::chrono::milliseconds delay) {
  std::lock_guard lock(mutex_);
  token_delay_ = delay;
}

std::vector<base::Params> FakeMarketApi::token_forms() const {
  std::lock_guard lock(mutex_);
  return token_forms_;
}

void FakeMarketApi::script(const std::string& code, StockScript script) {
  {
    std::lock_guard lock(mutex_);
    scripts_[code] = std::move(script);
  }
  // route_stocks() locks mutex_ itself and the mutex is not recursive, so the block above must end
  // first.
  route_stocks();
}

void FakeMarketApi::set_default(StockScript script) {
  {
    std::lock_guard lock(mutex_);
    default_ = std::move(script);
  }
  route_stocks();
}

void FakeMarketApi::make_trades(std::function<base::Json()> make) {
  std::lock_guard lock(mutex_);
  make_trades_ = std::move(make);
}

void FakeMarketApi::on_request(
    std::function<void(const std::string& path, const std::string& code)> hook) {
  std::lock_guard lock(mutex_);
  hook_ = std::move(hook);
}

// Returns a copy, so the answer is built without the lock and a later script() call cannot change
// it halfway.
std::pair<StockScript, bool> FakeMarketApi::script_for(const std::string& code) const {
  std::lock_guard lock(mutex_);
  const auto it = scripts_.find(code);
  if (it == scripts_.end()) return {default_, false};
  return {it->second, true};
}

bool FakeMarketApi::answer_canned(httplib::Response& res) const {
  std::lock_guard lock(mutex_);
  if (!get_answer_) return false;
  res.status = get_answer_->status;
  res.set_content(get_answer_->body, get_answer_->content_type);
  return true;
}

void FakeMarketApi::route_stocks() {
  {
    std::lock_guard lock(mutex_);
    if (std::exchange(stocks_routed_, true)) return;
  }
  // `pick` chooses the answer from the stock's script; the hook runs unlocked.
  auto stock_route = [this](const std::string& pattern, auto code_of, auto pick) {
    server_.get(pattern,
                [this, code_of, pick](const httplib::Request& req, httplib::Response& res) {
                  if (answer_canned(res)) return;
                  const std::string code = code_of(req);
                  std::function<void(const std::string&, const std::string&)> hook;
                  {
                    std::lock_guard lock(mutex_);
                    hook = hook_;
                  }
                  if (hook) hook(req.path, code);
                  // Looked up after the hook, so a script the hook sets, or one set while it
                  // blocks, decides this very answer.
                  const auto [s, scripted] = script_for(code);
                  const auto [status, payload] = pick(s, scripted);
                  answer(res, status, payload);
                });
  };
  auto by_symbol = [](const char* name) {
    return [name](const httplib::Request& req) { return param(req, name); };
  };
  auto by_path = [](const httplib::Request& req) { return std::string(req.matches[1]); };
  using Picked = std::pair<int, base::Json>;

  // One code answers its script as it is; several answer their items together,
  // each marked with its code, or the first failing status among them.
  server_.get("/api/v1/prices", [this](const httplib::Request& req, httplib::Response& res) {
    if (answer_canned(res)) return;
    std::vector<std::string> codes;
    std::stringstream list(param(req, "symbols"));
    for (std::string code; std::getline(list, code, ',');) codes.push_back(code);
    // A missing or empty "symbols" becomes one empty code, so the request still gets a
    // single-stock answer, from the default unless that code has a script.
    if (codes.empty()) codes.emplace_back();
    std::function<void(const std::string&, const std::string&)> hook;
    {
      std::lock_guard lock(mutex_);
      hook = hook_;
    }
    for (const auto& code : codes)
      if (hook) hook(req.path, code);
    if (codes.size() == 1) {
      const auto [s, scripted] = script_for(codes.front());
      answer(res, s.prices_status, s.prices);
      return;
    }
    // For "A,B" with one item each, the result holds two items, marked "A" and "B". If B has
    // status 500, the items gathered from A are dropped and the whole answer is that error. Prices
    // that are not an array add nothing.
    base::Json items = base::Json::array();
    for (const auto& code : codes) {
      const auto [s, scripted] = script_for(code);
      if (s.prices_status != 200) {
        answer(res, s.prices_status, s.prices);
        return;
      }
      if (!s.prices.is_array()) continue;
      for (auto item : s.prices) {
        if (item.is_object()) item["symbol"] = code;
        items.push_back(std::move(item));
      }
    }
    answer(res, 200, items);
  });
  stock_route("/api/v1/candles", by_symbol("symbol"), [](const StockScript& s, bool) {
    return Picked{s.candles_status, s.candles};
  });
  stock_route("/api/v1/orderbook", by_symbol("symbol"), [](const StockScript& s, bool) {
    return Picked{s.book_status, s.book};
  });
  stock_route("/api/v1/trades", by_symbol("symbol"), [this](const StockScript& s, bool scripted) {
    std::function<base::Json()> make;
    {
      std::lock_guard lock(mutex_);
      make = make_trades_;
    }
    // make() runs only for a stock with its own script and status 200; otherwise the scripted
    // trades are sent.
    return Picked{s.trades_status, make && scripted && s.trades_status == 200 ? make() : s.trades};
  });
  stock_route("/api/v1/stocks/([^/]+)/warnings", by_path, [](const StockScript& s, bool) {
    return Picked{s.warnings_status, s.warnings};
  });
  stock_route("/api/v1/stocks/([^/]+)/program-trades", by_path, [](const StockScript& s, bool) {
    return Picked{s.program_status, s.program};
  });
  stock_route("/api/v1/stocks/([^/]+)/investor-trading", by_path, [](const StockScript& s, bool) {
    return Picked{s.investor_status, s.investor};
  });
  server_.get("/api/v1/market-indicators/([A-Z]+)/candles",
              [this](const httplib::Request&, httplib::Response& res) {
                if (answer_canned(res)) return;
                // Not scripted and without a hook call: every indicator has an empty list of
                // candles unless a canned answer is set.
                answer(res, 200, {{"candles", base::Json::array()}});
              });
}

void FakeMarketApi::serve_all(const base::Json& body) {
  serve_all(200, base::dump_json(body, -1));
}

void FakeMarketApi::serve_all(int status, std::string body, std::string content_type) {
  std::lock_guard lock(mutex_);
  // get_answer_ is never cleared, so its being empty marks the first call, and the catch-all route
  // is added once. The stock routes check the canned answer themselves, so it wins over the
  // scripts even where they were registered earlier.
  const bool first = !get_answer_;
  get_answer_ = CannedAnswer{status, std::move(body), std::move(content_type)};
  if (!first) return;
  server_.get(".*",
              [this](const httplib::Request&, httplib::Response& res) { answer_canned(res); });
}

std::vector<RecordedRequest> FakeMarketApi::data_requests() const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.requests())
    if (r.method == "GET") out.push_back(std::move(r));
  return out;
}

std::string FakeMarketApi::code_of(const RecordedRequest& request) {
  // "/api/v1/stocks/ABC/warnings" gives "ABC"; the slash after the code is required. Other paths
  // use "symbol", then "symbols", which comes back as the whole list, such as "A,B".
  static const std::regex stock_path(R"(/api/v1/stocks/([^/]+)/)");
  std::smatch m;
  if (std::regex_search(request.path, m, stock_path)) return m[1].str();
  const std::string symbol = request.query_value("symbol");
  return symbol.empty() ? request.query_value("symbols") : symbol;
}

std::set<std::string> FakeMarketApi::codes_tested() const {
  std::set<std::string> out;
  for (const auto& r : data_requests())
    if (r.path == "/api/v1/candles") out.insert(code_of(r));
  return out;
}

}  // namespace test_support
