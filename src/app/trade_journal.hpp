#pragma once
// The trade journal: every recorded position with its confirmed exits as a
// CSV file that a spreadsheet opens correctly in Korean (UTF-8 with a byte-order
// mark, CRLF line ends, quoted where a cell needs it). A realised result in won
// is the result in percent applied to the share of the capital the risk gate
// counts per trade, so the day's totals match the position tab's "오늘 손익".
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.hpp"
#include "positions/position.hpp"

namespace app {

inline constexpr std::string_view kJournalTitle = "매매일지 내보내기";
inline constexpr std::string_view kJournalFilterName = "CSV 파일";
inline constexpr std::string_view kJournalFilterPattern = "*.csv";

// "매매일지_20260319.csv" for the KST date of `now`.
std::string journal_file_name(base::Instant now);

// One cell as a spreadsheet reads it back unchanged: in double quotes (inner
// quotes doubled) when it holds a comma, a quote, a line break or white space
// at either end. Text that a spreadsheet would take for a formula (leading
// "=", "+", "-", "@", tab or CR) gets a leading apostrophe when `text` is set;
// numbers the journal writes itself are passed with `text` false.
std::string csv_cell(std::string_view value, bool text = true);

// The journal of `positions` (file order) for `capital` in won.
//
// First table, one row per exit event (a position without exits has one row
// with empty exit cells): 거래일, ID, 종목, 코드, 상태, 진입시각, 진입가,
// 청산시각, 구분, 사유, 청산가, 청산비중(%), 잔여(%), 청산수익률(%),
// 실현손익(%), 실현손익(원). 상태 and 잔여(%) tell the state right after that
// row's exit ("보유 중" with 60 after a 40 % exit, "청산 완료" with 0 at the
// end); prices and shares are written plainly (16770, 60, 33.4). The two
// result cells are filled on a position's last exit row only, so a column sum
// counts every trade once. The trading day
// is the date of the last exit for a closed position (the day the risk gate
// counts it), else the date of the entry; rows go by day, then file order.
//
// After an empty line, the day's totals over the positions closed that day:
// 일자, 청산 거래, 수익, 손실, 실현손익(%), 실현손익(원).
//
// Throws for a position whose entry price, exit numbers or times cannot be
// read, naming it.
std::string trade_journal_csv(const std::vector<positions::Position>& positions, double capital);

// Writes the journal of every recorded position to `path`, replacing it
// whole. Gives the number of positions written. Throws on a read or write failure.
std::size_t export_trade_journal(const std::filesystem::path& path, double capital);

}  // namespace app
