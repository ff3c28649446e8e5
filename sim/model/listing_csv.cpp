/*
 * Writes one date's listing as CSV text, one row per stock in catalog order. Prices and volumes
 * come from daily_row, while the international code and the market value (close times shares) are
 * worked out here. The arguments of the row's format call must keep the column order of
 * kListingHeader.
 */
#include "sim/model/listing_csv.hpp"

#include <cctype>

#include <fmt/format.h>

#include "base/numbers.hpp"
#include "sim/model/daily_rows.hpp"

namespace sim {
namespace {

std::string whole(double x) {
  return fmt::format("{:.0f}", x);
}

}  // namespace

std::string isin_of(const std::string& code) {
  const std::string body = "KR7" + code + "00";
  std::string digits;
  for (char c : body) {
    const auto u = static_cast<unsigned char>(c);
    // A letter counts as two digits, A as 10 and so on: K gives 20 and R gives 27.
    digits += std::isdigit(u) ? std::string(1, c) : std::to_string(std::toupper(u) - 'A' + 10);
  }
  int sum = 0;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    int d = digits[digits.size() - 1 - i] - '0';
    // Luhn sum from the right. Doubling starts at the last digit because the check digit will
    // follow it; a doubled 7 is 14 and adds 1 + 4.
    if (i % 2 == 0) d *= 2;
    sum += d / 10 + d % 10;
  }
  // Code 005930 sums to 37 and gets check digit 3. The outer remainder turns 10 into 0 when the
  // sum is a multiple of ten.
  return body + std::to_string((10 - sum % 10) % 10);
}

std::string listing_csv(const StockCatalog& catalog, Date date, std::uint64_t seed) {
  std::string out = "\xEF\xBB\xBF";
  out += kListingHeader;
  out += '\n';
  out.reserve(catalog.all().size() * 130);
  int row = 0;
  for (const StockProfile& s : catalog.all()) {
    const DailyRow d = daily_row(s, date, seed);
    out += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", row++, s.code,
                       isin_of(s.code), s.name, s.market, s.dept, whole(d.close), d.change_code,
                       whole(d.change), base::format_double(d.change_pct), whole(d.open),
                       whole(d.high), whole(d.low), whole(d.volume), whole(d.amount),
                       whole(d.close * s.shares), whole(s.shares), s.market_id);
  }
  return out;
}

}  // namespace sim
