// The market-data API: the client-credentials token and the eight operations.
#include <algorithm>
#include <cctype>
#include <functional>

#include "base/time.hpp"
#include "sim/server/request_params.hpp"
#include "sim/server/service_gate.hpp"
#include "sim/services/api_envelope.hpp"
#include "sim/services/routes.hpp"

namespace sim {
namespace {

using base::Json;
using httplib::Request;
using httplib::Response;

// Thrown by the parameter readers and turned into a 400 answer by serve, so code that throws it
// has to run inside an operation passed to serve.
struct BadRequest {
  std::string message;
  Json data;
};
// Thrown by stock_of; serve answers it with 404 and the symbol that was asked for.
struct StockNotFound {
  std::string symbol;
};

// Merges the extra details next to the field name: for count the data holds field "count" and a
// constraint with min 1 and max 200.
BadRequest bad_field(const std::string& field, Json more = Json::object()) {
  Json data = Json::object();
  data["field"] = field;
  for (auto& [k, v] : more.items()) data[k] = v;
  return {"요청이 올바르지 않습니다.", std::move(data)};
}

bool all_digits(const std::string& s) {
  // The empty check is needed because std::all_of is true for an empty range. The unsigned char
  // parameter keeps std::isdigit defined for bytes above 127.
  return !s.empty() &&
         std::all_of(s.begin(), s.end(), [](unsigned char ch) { return std::isdigit(ch); });
}

int count_param(const Request& req, int fallback, int max) {
  if (!req.has_param("count")) return fallback;
  const std::string v = req.get_param_value("count");
  // At most six digits reach std::stoi, so it cannot overflow. Any other text, such as "-5", "abc"
  // or an empty value, becomes -1 and fails the range check below; only an absent parameter gets
  // the fallback.
  const int n = all_digits(v) && v.size() <= 6 ? std::stoi(v) : -1;
  if (n < 1 || n > max) throw bad_field("count", {{"constraint", {{"min", 1}, {"max", max}}}});
  return n;
}

std::string required_param(const Request& req, const std::string& name) {
  // httplib returns an empty string for an absent parameter, so missing and empty values get the
  // same error.
  const std::string v = req.get_param_value(name);
  if (v.empty()) throw bad_field(name, {{"constraint", "required"}});
  return v;
}

// There is no default: a missing interval gets the same 400 as an unsupported one.
Interval interval_param(const Request& req) {
  const std::string v = req.get_param_value("interval");
  if (v == "1m") return Interval::Minute;
  if (v == "1d") return Interval::Day;
  throw BadRequest{"지원하지 않는 캔들 주기입니다.",
                   {{"field", "interval"}, {"allowedValues", {"1m", "1d"}}}};
}

// An empty result means that the request set no bound; text that cannot be parsed is refused
// instead of being ignored.
Before before_param(const Request& req) {
  if (!req.has_param("before")) return std::nullopt;
  const auto parsed = base::parse_iso8601(req.get_param_value("before"));
  if (!parsed) throw bad_field("before", {{"format", "ISO 8601"}});
  return parsed->instant();
}

std::optional<Date> until_param(const Request& req) {
  if (!req.has_param("until")) return std::nullopt;
  // Midnight is added so that the date and time parser can read a bare date. The day is then taken
  // from the wall time, not the instant, so no time zone shift can move it.
  const auto parsed = base::parse_iso8601(req.get_param_value("until") + "T00:00:00");
  if (!parsed) throw bad_field("until", {{"format", "YYYY-MM-DD"}});
  return Date{std::chrono::floor<std::chrono::days>(parsed->wall).time_since_epoch()};
}

// Turns a failed lookup into an exception, so the operations can use the result without a null
// check.
const StockProfile& stock_of(const SimContext& c, const std::string& code) {
  const StockProfile* stock = c.catalog.find(code);
  if (!stock) throw StockNotFound{code};
  return *stock;
}

// The client of a valid bearer token; answers 401 otherwise.
std::optional<std::string> authorized_client(SimContext& c, const Request& req, Response& res) {
  // Writes the whole 401 answer and yields nullopt, so each failing check can answer and leave in
  // one statement.
  auto refuse = [&](const char* code, const char* message) {
    res.set_header("WWW-Authenticate", "Bearer realm=\"openapi\"");
    reply_api_error(res, 401, code, message);
    return std::nullopt;
  };
  const auto token = bearer_token(req);
  if (!token) return refuse("edge-blocked", "인증 정보가 없습니다.");
  const TokenCheck check = c.tokens.check(*token);
  if (check.state == TokenState::Expired) return refuse("expired-token", "만료된 토큰입니다.");
  if (check.state == TokenState::Unknown)
    return refuse("invalid-token", "유효하지 않은 토큰입니다.");
  return check.client;
}

// False means that the 429 answer is already written and the caller must stop. The budget headers
// go out on allowed requests as well; with a limit of zero or less there are none.
bool within_rate_limit(SimContext& c, const std::string& client, const std::string& group,
                       Response& res) {
  const RateDecision d = c.limiter.take(client, group, c.rate_limit_of(group));
  if (d.limit <= 0) return true;
  res.set_header("X-RateLimit-Limit", std::to_string(d.limit));
  res.set_header("X-RateLimit-Remaining", std::to_string(d.remaining));
  res.set_header("X-RateLimit-Reset", std::to_string(d.reset_seconds));
  if (d.allowed) return true;
  c.stats.count_rate_limited();
  res.set_header("Retry-After", std::to_string(std::max(1, d.reset_seconds)));
  reply_api_error(res, 429, "rate-limit-exceeded", "요청 한도를 초과했습니다.",
                  {{"group", group}, {"limit", d.limit}});
  return false;
}

using Operation = std::function<Json(const Request&)>;

// The order matters: the limiter's buckets are keyed by client, so the token is checked first, and
// a request with a bad token spends no budget. One that later fails with 400 or 404 has already
// spent its share.
void serve(SimContext& c, const std::string& group, const Request& req, Response& res,
           const Operation& op) {
  if (!pass_gate(c, Service::Api, group, req, res)) return;
  const auto client = authorized_client(c, req, res);
  if (!client) return;
  if (!within_rate_limit(c, *client, group, res)) return;
  try {
    // The operation finishes before reply_result is entered, so an exception leaves no
    // half-written result behind.
    reply_result(res, op(req));
  } catch (const BadRequest& e) {
    reply_api_error(res, 400, "invalid-request", e.message, e.data);
  } catch (const StockNotFound& e) {
    reply_api_error(res, 404, "stock-not-found", "종목을 찾을 수 없습니다.",
                    {{"symbol", e.symbol}});
  }
}

// Parameter and client errors here use the OAuth form with error and error_description, not the
// envelope of the other operations. Only the 429 from within_rate_limit keeps the envelope.
void token_endpoint(SimContext& c, const Request& req, Response& res) {
  if (!pass_gate(c, Service::Api, "AUTH", req, res)) return;
  const auto form = form_fields(req);
  const std::string grant = first_value(form, "grant_type");
  const std::string id = first_value(form, "client_id");
  const std::string secret = first_value(form, "client_secret");
  // Charged to the client id as sent, before the credentials are compared, so failed attempts
  // count against the budget too.
  if (!within_rate_limit(c, id, "AUTH", res)) return;
  if (grant.empty() || id.empty() || secret.empty()) {
    reply_json(
        res,
        {{"error", "invalid_request"}, {"error_description", "Required parameter is missing."}},
        400);
    return;
  }
  if (grant != "client_credentials") {
    reply_json(res,
               {{"error", "unsupported_grant_type"},
                {"error_description", "Only client_credentials grant type is supported."}},
               400);
    return;
  }
  if (id != c.config.client_id || secret != c.config.client_secret) {
    res.set_header("WWW-Authenticate", "Basic realm=\"openapi\"");
    reply_json(
        res, {{"error", "invalid_client"}, {"error_description", "Client authentication failed."}},
        401);
    return;
  }
  Json body = Json::object();
  body["access_token"] = c.tokens.issue(id);
  body["token_type"] = "Bearer";
  body["expires_in"] = c.tokens.lifetime().count();
  reply_json(res, body);
}

// Keeps empty pieces so that the caller can refuse them: "A,,B" gives "A", "" and "B". After a
// trailing comma start equals the text's size, and the loop's <= still adds the final empty piece.
std::vector<std::string> split_symbols(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto comma = text.find(',', start);
    out.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

void add_market_api_routes(httplib::Server& server, SimContext& c) {
  server.Post("/oauth2/token",
              [&c](const Request& req, Response& res) { token_endpoint(c, req, res); });

  auto get = [&](const std::string& pattern, const std::string& group, Operation op) {
    // The handler outlives this function, so it owns copies of group and op; only c is held by
    // reference.
    server.Get(pattern, [&c, group, op = std::move(op)](const Request& req, Response& res) {
      serve(c, group, req, res, op);
    });
  };
  get("/api/v1/prices", "MARKET_DATA", [&c](const Request& req) {
    const auto symbols = split_symbols(required_param(req, "symbols"));
    // One empty piece refuses the whole list, as does a 201st symbol.
    if (symbols.size() > 200 ||
        std::any_of(symbols.begin(), symbols.end(), [](auto& s) { return s.empty(); }))
      throw bad_field("symbols", {{"constraint", {{"min", 1}, {"max", 200}}}});
    return c.market.prices(symbols);
  });
  get("/api/v1/orderbook", "MARKET_DATA", [&c](const Request& req) {
    return c.market.orderbook(stock_of(c, required_param(req, "symbol")));
  });
  get("/api/v1/trades", "MARKET_DATA", [&c](const Request& req) {
    // The stock is looked up first, so an unknown symbol gets 404 even when count is wrong as
    // well.
    const auto& stock = stock_of(c, required_param(req, "symbol"));
    return c.market.trades(stock, count_param(req, 50, 50));
  });
  get("/api/v1/candles", "MARKET_DATA_CHART", [&c](const Request& req) {
    const auto& stock = stock_of(c, required_param(req, "symbol"));
    const Interval interval = interval_param(req);
    return c.market.candles(stock, interval, count_param(req, 100, 200), before_param(req));
  });
  get(R"(/api/v1/market-indicators/([^/]+)/candles)", "MARKET_INDICATOR_CHART",
      [&c](const Request& req) {
        const std::string index = req.matches[1];
        // The indices are a fixed pair outside the stock catalogue, so another name is a bad
        // request with 400, not a missing stock with 404.
        if (index != "KOSPI" && index != "KOSDAQ")
          throw BadRequest{"지원하지 않는 지표입니다.",
                           {{"field", "symbol"}, {"allowedValues", {"KOSPI", "KOSDAQ"}}}};
        const Interval interval = interval_param(req);
        return c.market.index_candles(index, interval, count_param(req, 100, 200),
                                      before_param(req));
      });
  get(R"(/api/v1/stocks/([^/]+)/program-trades)", "STOCK_TRADING_TREND", [&c](const Request& req) {
    // The pattern needs at least one character here, so the path symbol skips required_param.
    const auto& stock = stock_of(c, req.matches[1]);
    return c.market.program_trades(stock, count_param(req, 10, 100), until_param(req));
  });
  get(R"(/api/v1/stocks/([^/]+)/investor-trading)", "STOCK_TRADING_TREND",
      [&c](const Request& req) {
        const auto& stock = stock_of(c, req.matches[1]);
        return c.market.investor_trading(stock, count_param(req, 10, 100), until_param(req));
      });
  get(R"(/api/v1/stocks/([^/]+)/warnings)", "STOCK",
      [&c](const Request& req) { return c.market.warnings(stock_of(c, req.matches[1])); });
  // Must stay the last GET route, because its pattern also matches the operations above. It asks
  // for no token.
  server.Get(R"(/api/.*)", [&c](const Request& req, Response& res) {
    if (!pass_gate(c, Service::Api, "OTHER", req, res)) return;
    reply_api_error(res, 404, "edge-blocked", "지원하지 않는 경로입니다.", {{"path", req.path}});
  });
}

}  // namespace sim
