/*
 * Asks each data source for a small sample and counts the answer as good when it holds at least
 * one entry. The four market-data checks go through _check, which applies the credentials gate and
 * turns exceptions into failed results. The listing check runs without that gate and catches for
 * itself. The checks run one after another on the calling thread, and a failed one does not stop
 * the next.
 */
#include "health/quick_checks.hpp"

#include <fmt/format.h>

#include "base/error_texts.hpp"
#include "market/credentials.hpp"
#include "market/operations.hpp"
#include "universe/listing_source.hpp"

namespace health {
namespace {

constexpr int kCandleCount = 5;
constexpr int kTradingDays = 3;
constexpr std::string_view kOrderbookNormal = "정상";
constexpr std::string_view kOrderbookEmptySide = "빈 호가";
// A check that threw something other than an exception object.

std::size_t list_size(const base::Json& value) {
  return value.is_array() ? value.size() : 0;
}

// An answer without candles fails too: five candles give {true, "5개"}, none gives {false, "0개"}.
detail::CheckOutcome check_candles() {
  const auto result = market::fetch_candles(std::string(TEST_CODE), "1m", kCandleCount);
  if (!result.ok) return {false, result.error};
  const std::size_t count = list_size(result["candles"]);
  return {count > 0, fmt::format("{}개", count)};
}

detail::CheckOutcome check_orderbook() {
  const auto result = market::fetch_orderbook(std::string(TEST_CODE));
  if (result.ok && list_size(result["asks"]) > 0 && list_size(result["bids"]) > 0)
    return {true, std::string(kOrderbookNormal)};
  // A failure without a text falls through to the empty-side wording, so the detail is not left
  // blank. An ok answer with one side missing ends there as well.
  if (!result.ok && !result.error.empty()) return {false, result.error};
  return {false, std::string(kOrderbookEmptySide)};
}

detail::CheckOutcome items_outcome(const market::ApiResult& result) {
  if (!result.ok) return {false, result.error};
  const std::size_t count = list_size(result["items"]);
  return {count > 0, fmt::format("{}건", count)};
}

HealthCheckResult check_listing() {
  // Starts out as failed. `ok` is set once the fetch has returned, so after an exception from it
  // only the detail is left to fill in.
  HealthCheckResult out{std::string(kCheckListing), false, {}};
  try {
    const std::size_t rows = universe::detail::_fetch_krx_listing_df().size();
    out.ok = rows > 0;
    out.detail = fmt::format("{}행", rows);
  } catch (const std::exception& e) {
    out.detail = e.what();
  } catch (...) {
    out.detail = base::kUnknownFailure;
  }
  return out;
}

}  // namespace

namespace detail {

HealthCheckResult _check(std::string_view name, const std::function<CheckOutcome()>& check) {
  try {
    // Inside the try, so an exception from the credentials lookup is reported as a failed check,
    // not as a skipped one.
    if (!market::is_configured())
      return {std::string(name), std::nullopt, std::string(kSkippedNoCredentialsText)};
    auto [ok, text] = check();
    return {std::string(name), ok, std::move(text)};
  } catch (const std::exception& e) {
    return {std::string(name), false, e.what()};
  } catch (...) {
    return {std::string(name), false, std::string(base::kUnknownFailure)};
  }
}

}  // namespace detail

std::vector<HealthCheckResult> run_quick_checks() {
  const std::string code(TEST_CODE);
  std::vector<HealthCheckResult> results;
  results.push_back(detail::_check(kCheckCandles, check_candles));
  results.push_back(detail::_check(kCheckOrderbook, check_orderbook));
  // Capturing `code` by reference is sound because _check calls the function before it returns.
  results.push_back(detail::_check(kCheckInvestorTrading, [&] {
    return items_outcome(market::fetch_investor_trading(code, kTradingDays));
  }));
  results.push_back(detail::_check(kCheckProgramTrades, [&] {
    return items_outcome(market::fetch_program_trades(code, kTradingDays));
  }));
  results.push_back(check_listing());
  return results;
}

std::string format_console_line(const HealthCheckResult& result) {
  // `!result.ok` asks whether a value is absent, not whether it is false, so the skipped case must
  // be settled before the value is read.
  const char* status = !result.ok ? "SKIP" : (*result.ok ? "OK" : "FAIL");
  return fmt::format("[{}] {} \u2014 {}", status, result.name, result.detail);
}

}  // namespace health
