/*
 * Turns each public fetch into a path, a query and a payload choice, and sends it through call(),
 * which runs one attempt and notes its outcome. attempt() is where exceptions end: what the
 * request layer throws becomes a failed ApiResult, so callers test the result instead of catching.
 * Codes placed in a path are percent-encoded by segment(), while those in a query are handed over
 * as they are.
 */
#include "market/operations.hpp"

#include <algorithm>

#include "base/http_client.hpp"
#include "base/stop_event.hpp"
#include "market/api_error.hpp"
#include "market/request.hpp"

namespace market {
namespace {

// ItemsOnly rebuilds the answer with a single "items" list, so callers read one member whichever
// of the two list names the server used.
enum class Payload { AllMembers, ItemsOnly };

// A code or index as one path segment. Real ones ("005930", "KOSPI") pass
// unchanged; a value from outside cannot reach another path or add a query.
std::string segment(const std::string& value) {
  return base::HttpClient::percent_encode(value);
}

// The first matching handler wins, so the specific ones stay ahead of std::exception. ApiError
// keeps the kind set where it was thrown and HttpError becomes unreachable; the others pass on a
// text alone.
ApiResult attempt(const std::string& path, const base::Params& query, Payload payload) {
  try {
    base::Json unwrapped = detail::_unwrap(detail::_get(path, query));
    if (payload == Payload::ItemsOnly)
      return ApiResult::success({{"items", detail::_items_or_records(unwrapped)}});
    return ApiResult::success(std::move(unwrapped));
  } catch (const detail::ApiError& e) {
    return ApiResult::failed(e.what(), e.kind());
  } catch (const base::StopRequested& e) {
    return ApiResult::failed(e.what());
  } catch (const base::HttpError& e) {
    return ApiResult::failed(e.what(), ApiFailure::unreachable);
  } catch (const std::exception& e) {
    return ApiResult::failed(e.what());
  } catch (...) {
    return ApiResult::failed("시세 요청 중 알 수 없는 오류가 발생했습니다.");
  }
}

ApiResult call(const std::string& path, const base::Params& query, Payload payload) {
  ApiResult result = attempt(path, query, payload);
  // A request that a stop cut short says nothing about the server.
  if (!base::stop_requested()) detail::_note_result(result);
  return result;
}

// With a cap of 50, a count of 80 is sent as "50" and 20 as "20".
std::string capped(int count, int cap) {
  return std::to_string(std::min(count, cap));
}

}  // namespace

namespace detail {

// An empty "items" does not end the search: {"items": [], "records": [r]} gives [r].
base::Json _items_or_records(const base::Json& unwrapped) {
  for (const char* key : {"items", "records"}) {
    const auto it = unwrapped.find(key);
    if (it != unwrapped.end() && it->is_array() && !it->empty()) return *it;
  }
  return base::Json::array();
}

}  // namespace detail

// {"005930", "000660"} becomes "005930,000660". kMaxPriceCodes is not applied here, so keeping to
// it is up to the caller.
ApiResult fetch_prices(const std::vector<std::string>& codes) {
  std::string symbols;
  for (const auto& code : codes) {
    if (!symbols.empty()) symbols += ',';
    symbols += code;
  }
  return call("/api/v1/prices", {{"symbols", symbols}}, Payload::AllMembers);
}

ApiResult fetch_orderbook(const std::string& code) {
  return call("/api/v1/orderbook", {{"symbol", code}}, Payload::AllMembers);
}

ApiResult fetch_recent_trades(const std::string& code, int count) {
  return call("/api/v1/trades", {{"symbol", code}, {"count", capped(count, detail::kMaxTrades)}},
              Payload::AllMembers);
}

ApiResult fetch_candles(const std::string& code, const std::string& interval, int count) {
  return call(
      "/api/v1/candles",
      {{"symbol", code}, {"interval", interval}, {"count", capped(count, detail::kMaxCandles)}},
      Payload::AllMembers);
}

// The path also decides the budget: _rate_group_of() matches its prefix, so a changed path may be
// paced in another group.
ApiResult fetch_index_candles(const std::string& index, const std::string& interval, int count) {
  return call("/api/v1/market-indicators/" + segment(index) + "/candles",
              {{"interval", interval}, {"count", capped(count, detail::kMaxCandles)}},
              Payload::AllMembers);
}

// A success holds "items" even when the answer had no list; it is then empty.
ApiResult fetch_program_trades(const std::string& code, int count) {
  return call("/api/v1/stocks/" + segment(code) + "/program-trades",
              {{"count", capped(count, detail::kMaxTradingDays)}}, Payload::ItemsOnly);
}

ApiResult fetch_investor_trading(const std::string& code, int count) {
  return call("/api/v1/stocks/" + segment(code) + "/investor-trading",
              {{"count", capped(count, detail::kMaxTradingDays)}}, Payload::ItemsOnly);
}

ApiResult fetch_warnings(const std::string& code) {
  return call("/api/v1/stocks/" + segment(code) + "/warnings", {}, Payload::AllMembers);
}

}  // namespace market
