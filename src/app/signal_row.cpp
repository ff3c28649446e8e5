/*
 * Turns a signal row's numbers into display texts. to_json uses the same functions, so price and
 * score go out as strings, not JSON numbers.
 */
#include "app/signal_row.hpp"

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace app {

std::string price_text(const SignalRow& row) {
  return base::format_thousands(row.price);
}

std::string score_text(double total, int max) {
  return fmt::format("{}/{}", base::format_whole(total), max);
}

std::string score_text(const SignalRow& row) {
  return score_text(row.score, row.score_max);
}

std::string_view signal_text(const SignalRow& row) {
  return row.signal ? kSignalMark : kNoSignalMark;
}

void to_json(base::Json& out, const SignalRow& row) {
  // Replaces whatever `out` held; unmet and stale_for are not written.
  out = base::Json::object();
  out["name"] = row.name;
  out["code"] = row.code;
  out["market"] = row.market;
  out["price"] = price_text(row);
  out["score"] = score_text(row);
  out["signal"] = signal_text(row);
  out["reason"] = row.reason;
}

}  // namespace app
