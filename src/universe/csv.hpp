#pragma once
// A small reader of comma-separated text: one record per line (LF or CRLF),
// cells optionally in double quotes, where a quoted cell may hold commas, line
// breaks and doubled quotes. A leading UTF-8 byte-order mark is skipped and
// blank lines are passed over.
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace universe {

// Text that is not well-formed comma-separated data.
class CsvError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CsvReader {
 public:
  // `text` must outlive the reader.
  explicit CsvReader(std::string_view text);

  // Reads the next record into `cells` (cleared first). Gives false at the end.
  // Throws CsvError for a quoted cell left open at the end of the text or text
  // following a closing quote inside the same cell.
  bool next(std::vector<std::string>& cells);

  // 1-based line on which the record last returned by next() began.
  std::size_t line() const { return record_line_; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t current_line_ = 1;
  std::size_t record_line_ = 0;
};

}  // namespace universe
