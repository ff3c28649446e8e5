/*
 * Picks one market's rising stocks from the newest readable daily listing and ranks them by
 * trading value. _get_gainers drives the work: fresh_rows fetches the listing, reduces it to JSON
 * rows through _select_market_rows and saves them, and when that fails the rows saved earlier for
 * the market take over. Both routes give rows of the same shape, so _read_daily_row and
 * _passes_daily_filters treat them alike. Text filters run before the rows are stored and numeric
 * limits after, so cached rows are held to the current limits too.
 */
#include "universe/gainers.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <stdexcept>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/numbers.hpp"
#include "base/text.hpp"
#include "universe/constants.hpp"
#include "universe/listing_cache.hpp"
#include "universe/listing_source.hpp"

namespace universe::detail {
namespace {

// Codes stay text, so leading zeros count: "005930" passes, while "5930", "00593K" and a code with
// a trailing space fail.
bool is_six_digit_code(std::string_view code) {
  return code.size() == 6 &&
         std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A substring match: an excluded word rules the name out wherever it stands in it.
bool has_excluded_word(std::string_view name) {
  return std::any_of(EXCLUDE_KEYWORDS.begin(), EXCLUDE_KEYWORDS.end(),
                     [&](std::string_view word) { return name.find(word) != name.npos; });
}

// A numeric cell as a JSON number, whole numbers kept whole as the file writes them.
base::Json number_cell(std::string_view cell, std::string_view column, std::string_view code) {
  const auto text = base::trim(cell);
  long long whole = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), whole);
  // The integer is taken only when it uses up the whole cell: "1200" stays 1200, while "12.5"
  // stops at the dot and goes on to to_number.
  if (ec == std::errc() && end == text.data() + text.size()) return whole;
  try {
    return base::to_number(base::Json(text), column);
  } catch (const base::NumberError& e) {
    // Thrown again with the stock code in front, so the message tells which row held the bad
    // value.
    throw base::NumberError(fmt::format("상장목록 {}: {}", code, e.what()));
  }
}

std::size_t required_column(const ListingTable& listing, std::string_view name) {
  if (auto index = listing.column(name)) return *index;
  // An absent column counts as a failed listing, which sends _get_gainers to the cache instead of
  // giving an empty result.
  throw std::runtime_error(fmt::format("상장목록에 '{}' 열이 없습니다", name));
}

std::vector<base::Json> rows_of(const base::Json& by_market, std::string_view market) {
  const auto it = by_market.find(market);
  // A market without an array of rows gives an empty list, which _get_gainers takes as nothing to
  // fall back on.
  if (it == by_market.end() || !it->is_array()) return {};
  return {it->begin(), it->end()};
}

std::vector<base::Json> fresh_rows(std::string_view market, base::Instant now,
                                   ListingHostState* host) {
  // Fetching and selecting come before the cache is touched, so a listing that throws here leaves
  // the stored rows as they were.
  auto rows = _select_market_rows(_fetch_krx_listing_df(now, host), market);
  // The save rewrites the whole file, so the other markets' rows are loaded first; saving this
  // market alone would drop them.
  auto by_market = _cached_by_market();
  by_market[std::string(market)] = rows;
  _save_krx_cache(by_market);
  return rows;
}

}  // namespace

std::vector<base::Json> _select_market_rows(const ListingTable& listing, std::string_view market) {
  const auto market_col = required_column(listing, "Market");
  std::array<std::size_t, _CACHE_ROW_COLUMNS.size()> cols{};
  for (std::size_t i = 0; i < cols.size(); ++i)
    cols[i] = required_column(listing, _CACHE_ROW_COLUMNS[i]);
  // These positions follow _CACHE_ROW_COLUMNS: 0 is the code, 1 the name, and from 2 on the
  // numeric columns. Reordering that array means changing the indices here and in the loops below.
  const auto code_col = cols[0];
  const auto name_col = cols[1];

  std::vector<base::Json> out;
  for (const auto& row : listing.rows) {
    if (row[market_col] != market) continue;
    if (has_excluded_word(row[name_col])) continue;
    if (!is_six_digit_code(row[code_col])) continue;
    // A blank numeric cell drops just this row, and must be caught before number_cell, where text
    // that is not a number fails the entire listing.
    if (std::any_of(cols.begin() + 2, cols.end(),
                    [&](std::size_t c) { return is_missing_cell(row[c]); }))
      continue;
    base::Json cached = base::Json::object();
    cached["Code"] = row[code_col];
    // A blank name does not drop the row; it is stored as an empty string.
    cached["Name"] = is_missing_cell(row[name_col]) ? std::string() : row[name_col];
    for (std::size_t i = 2; i < cols.size(); ++i)
      cached[std::string(_CACHE_ROW_COLUMNS[i])] =
          number_cell(row[cols[i]], _CACHE_ROW_COLUMNS[i], row[code_col]);
    out.push_back(std::move(cached));
  }
  return out;
}

std::optional<DailyRow> _read_daily_row(const base::Json& row, std::string_view market) {
  if (!row.is_object()) return std::nullopt;
  // A missing or non-text code throws inside this block and becomes an absent result, so one
  // damaged cached row costs only itself.
  try {
    DailyRow out;
    auto& c = out.candidate;
    c.code = row.at("Code").get<std::string>();
    // The null default sends a missing name down the same path as one that is not text: both
    // become an empty string.
    const auto& name = row.value("Name", base::Json());
    c.name = name.is_string() ? name.get<std::string>() : std::string();
    c.price = base::number_member(row, "Close");
    c.change_pct = base::number_member(row, "ChagesRatio");
    c.amount = base::number_member(row, "Amount");
    c.volume = base::number_member(row, "Volume");
    c.market = std::string(market);
    out.open = base::number_member(row, "Open");
    out.low = base::number_member(row, "Low");
    return out;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool _passes_daily_filters(const DailyRow& row) {
  const auto& c = row.candidate;
  // The limits are inclusive, but the comparisons with the opening price are strict. With open
  // 1000, low 990 and close 1010 the last two conditions hold; a low or a close of exactly 1000
  // fails.
  return c.change_pct >= MIN_CHANGE_PCT && c.change_pct <= MAX_CHANGE_PCT && c.price >= MIN_PRICE &&
         c.amount >= MIN_AMOUNT && c.amount <= MAX_AMOUNT && row.low < row.open &&
         c.price > row.open;
}

std::vector<Candidate> _get_gainers(std::string_view market, int n,
                                    std::optional<base::Instant> reference,
                                    ListingHostState* host) {
  const base::Instant now = base::now_or(reference);
  std::vector<base::Json> rows;
  try {
    rows = fresh_rows(market, now, host);
  } catch (const std::exception&) {
    rows = rows_of(_cached_by_market(), market);
    // Still inside the handler, so the bare throw passes on the listing's own failure rather than
    // one about the cache.
    if (rows.empty()) throw;
  }

  std::vector<Candidate> selected;
  for (const auto& row : rows) {
    const auto daily = _read_daily_row(row, market);
    if (daily && _passes_daily_filters(*daily)) selected.push_back(daily->candidate);
  }
  // Stable, so stocks of equal trading value keep their order in the file.
  std::stable_sort(selected.begin(), selected.end(),
                   [](const Candidate& a, const Candidate& b) { return a.amount > b.amount; });
  // A negative n is raised to 0 before the cast, which would otherwise turn it into a huge count
  // and keep all rows. The smaller size wins, so 3 movers with n = 60 stay 3 and no blank
  // candidates are added.
  selected.resize(std::min<std::size_t>(selected.size(), static_cast<std::size_t>(std::max(n, 0))));
  return selected;
}

std::vector<Candidate> _get_kospi_gainers_with_amount(int n, std::optional<base::Instant> now,
                                                      ListingHostState* host) {
  return _get_gainers("KOSPI", n, now, host);
}

std::vector<Candidate> _get_kosdaq_gainers(int n, std::optional<base::Instant> now,
                                           ListingHostState* host) {
  return _get_gainers("KOSDAQ", n, now, host);
}

}  // namespace universe::detail
