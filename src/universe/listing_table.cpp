/*
 * Turns listing text into a table whose rows all have the header's width. Because
 * parse_listing_csv drops the label cell from header and rows alike and pads short rows, an index
 * from column() is valid in every row it returns.
 */
#include "universe/listing_table.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "universe/csv.hpp"

namespace universe {

std::optional<std::size_t> ListingTable::column(std::string_view name) const {
  const auto it = std::find(columns.begin(), columns.end(), name);
  if (it == columns.end()) return std::nullopt;
  return static_cast<std::size_t>(it - columns.begin());
}

bool is_missing_cell(std::string_view cell) {
  return cell.find_first_not_of(" \t") == std::string_view::npos;
}

ListingTable parse_listing_csv(std::string_view text) {
  CsvReader reader(text);
  std::vector<std::string> cells;
  if (!reader.next(cells)) throw CsvError("상장목록 파일이 비어 있습니다");
  ListingTable table;
  // The first column is the row label written by the publisher.
  table.columns.assign(std::make_move_iterator(cells.begin() + 1),
                       std::make_move_iterator(cells.end()));
  // Kept now because next() refills cells with each record.
  const std::size_t width = cells.size();
  while (reader.next(cells)) {
    if (cells.size() > width)
      throw CsvError(fmt::format("{}번째 줄: 칸이 머리줄({}칸)보다 많습니다({}칸)", reader.line(),
                                 width, cells.size()));
    // With a header of 9 cells, a record of 7 gains two empty ones and is stored as 8 after the
    // label is dropped.
    cells.resize(width);
    table.rows.emplace_back(std::make_move_iterator(cells.begin() + 1),
                            std::make_move_iterator(cells.end()));
  }
  if (table.rows.empty()) throw CsvError("상장목록 파일에 종목 행이 없습니다");
  return table;
}

}  // namespace universe
