#pragma once
// One date's exchange listing as read from its file: every row and every
// column but the first (a row label), cells as text in file order.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace universe {

struct ListingTable {
  std::vector<std::string> columns;            // header names
  std::vector<std::vector<std::string>> rows;  // rows[i][j] under columns[j]; "" is missing

  // Index of the column named exactly `name`.
  std::optional<std::size_t> column(std::string_view name) const;
  std::size_t size() const { return rows.size(); }
};

// A cell that holds no value: empty or blank.
bool is_missing_cell(std::string_view cell);

// Parses a listing file. Short rows are padded with missing cells. Throws
// CsvError for malformed text, a row longer than the header, or a file
// without data rows (a real listing always holds a few thousand stocks, and an
// empty one must not pass for the day's listing).
ListingTable parse_listing_csv(std::string_view text);

}  // namespace universe
