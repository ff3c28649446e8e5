/*
 * Splits CSV text into records, one per call of next, by moving a single position through the
 * text. Quoted cells may contain commas, line breaks and doubled quotes, so the reader tracks the
 * current line apart from the line where the record began.
 */
#include "universe/csv.hpp"

#include <fmt/format.h>

namespace universe {

CsvReader::CsvReader(std::string_view text) : text_(text) {
  // Skips the three-byte UTF-8 mark, which would otherwise become part of the first cell.
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

bool CsvReader::next(std::vector<std::string>& cells) {
  cells.clear();
  // Blank lines carry no record.
  while (pos_ < text_.size() && (text_[pos_] == '\n' || text_[pos_] == '\r')) {
    if (text_[pos_] == '\n') ++current_line_;
    ++pos_;
  }
  if (pos_ >= text_.size()) return false;
  record_line_ = current_line_;

  std::string cell;
  while (true) {
    if (pos_ < text_.size() && text_[pos_] == '"') {
      ++pos_;
      while (true) {
        if (pos_ >= text_.size())
          throw CsvError(fmt::format("{}번째 줄: 따옴표가 닫히지 않았습니다", record_line_));
        const char c = text_[pos_++];
        if (c == '"') {
          // A doubled quote stands for one literal quote: "a""b" yields a"b.
          if (pos_ < text_.size() && text_[pos_] == '"') {
            cell += '"';
            ++pos_;
            continue;
          }
          break;
        }
        if (c == '\n') ++current_line_;
        cell += c;
      }
      const bool at_boundary =
          pos_ >= text_.size() || text_[pos_] == ',' || text_[pos_] == '\n' || text_[pos_] == '\r';
      if (!at_boundary)
        throw CsvError(fmt::format("{}번째 줄: 닫는 따옴표 뒤에 글자가 있습니다", current_line_));
    } else {
      const auto end = text_.find_first_of(",\r\n", pos_);
      const auto stop = end == std::string_view::npos ? text_.size() : end;
      cell.append(text_.substr(pos_, stop - pos_));
      pos_ = stop;
    }
    cells.push_back(std::move(cell));
    cell.clear();
    if (pos_ >= text_.size()) return true;
    const char sep = text_[pos_++];
    // After a comma another cell is always read, so a record ending in a comma gets a final empty
    // cell.
    if (sep == ',') continue;
    // Takes CRLF as one line end, so the line count rises once.
    if (sep == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    ++current_line_;
    return true;
  }
}

}  // namespace universe
