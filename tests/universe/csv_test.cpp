/*
 * Checks the CSV reader cell by cell and then the listing table built on it, which turns the first
 * record into column names and the rest into rows of equal width. Both report malformed text as a
 * CsvError instead of returning part of it.
 */
#include "universe/csv.hpp"

#include <gtest/gtest.h>

#include "universe/listing_table.hpp"

namespace universe {
namespace {

using Records = std::vector<std::vector<std::string>>;

Records read_all(std::string_view text) {
  CsvReader reader(text);
  Records out;
  // One buffer serves all records, so each is copied into the result before the next is read.
  std::vector<std::string> cells;
  while (reader.next(cells)) out.push_back(cells);
  return out;
}

TEST(CsvReader, ReadsWhatListingFilesHold) {
  struct Case {
    const char* what;
    std::string_view text;
    Records expected;
  };
  // A comma at the end of a line opens one more empty cell, so \",,x,\" has four. A quote has
  // meaning only at the start of a cell, where it lets commas and line breaks through.
  const Case cases[] = {
      {"plain LF", "a,b\n1,2\n", {{"a", "b"}, {"1", "2"}}},
      {"CRLF and no final line end", "a,b\r\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"byte-order mark", "\xEF\xBB\xBF,Code\n0,005930\n", {{"", "Code"}, {"0", "005930"}}},
      {"empty cells", ",,x,\n", {{"", "", "x", ""}}},
      {"quoted comma and doubled quote",
       "\"a,b\",\"say \"\"hi\"\"\",c\n",
       {{"a,b", "say \"hi\"", "c"}}},
      {"quoted line break", "\"two\nlines\",x\r\ny,z\r\n", {{"two\nlines", "x"}, {"y", "z"}}},
      {"empty quoted cell", "\"\",1\n", {{"", "1"}}},
      {"blank lines skipped", "a\n\n\r\nb\n", {{"a"}, {"b"}}},
      {"quote inside a bare cell is literal", "ab\"c,d\n", {{"ab\"c", "d"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_all(c.text), c.expected) << c.what;
}

TEST(CsvReader, RejectsBrokenQuotingWithItsLine) {
  try {
    read_all("a,b\n\"open,2\n3,4\n");
    FAIL() << "unterminated quote accepted";
  } catch (const CsvError& e) {
    EXPECT_NE(std::string(e.what()).find("2번째 줄"), std::string::npos) << e.what();
  }
  // Text after a closing quote is an error too, not an addition to the cell.
  EXPECT_THROW(read_all("\"a\"b,c\n"), CsvError);
}

TEST(ListingTable, DropsTheRowLabelAndPadsShortRows) {
  const auto table =
      parse_listing_csv("\xEF\xBB\xBF,Code,Name\r\n0,005930,삼성전자\r\n1,000660\r\n");
  EXPECT_EQ(table.columns, (std::vector<std::string>{"Code", "Name"}));
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table.rows[0], (std::vector<std::string>{"005930", "삼성전자"}));
  EXPECT_EQ(table.rows[1], (std::vector<std::string>{"000660", ""}));
  // Positions count from after the dropped label column, so they index straight into a row.
  EXPECT_EQ(table.column("Name"), 1u);
  EXPECT_FALSE(table.column("Volume"));
}

TEST(ListingTable, RejectsWhatIsNotAListing) {
  // In order: no text, a byte-order mark alone, a header without rows, and a row with more cells
  // than the header. Short rows are padded, but long ones are refused.
  for (std::string_view text : {"", "\xEF\xBB\xBF", ",Code,Name\n", ",Code\n0,1,2\n"})
    EXPECT_THROW(parse_listing_csv(text), CsvError) << text;
}

}  // namespace
}  // namespace universe
