// The trade journal read back as a spreadsheet would: the table of trades with
// partial and full exits, closed and open, on two days, and the day's totals,
// against results worked out by hand for a capital of 10,000,000 won (a trade
// counts for one eighth of it, 1,250,000 won).
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "app/trade_journal.hpp"
#include "base/json_file.hpp"
#include "positions/store.hpp"
#include "support/temp_dir.hpp"
#include "universe/csv.hpp"

namespace {

using base::Json;
using positions::ExitEvent;
using positions::Position;

// On this capital 1 % on a whole trade is 12,500 won, which is 0.125 % of the capital. That is why
// a -1.20 % trade shows up below as -15,000 won and as -0.15 in the day's totals.
constexpr double kCapital = 10'000'000;

// The remaining share is taken as given and not worked out from the events, so a caller must keep
// the two in step; the default of 100 fits only a position with no exits. Prices and shares stay
// Json, so a test can store 60 or 60.0 and show that both print alike. The peak is simply set to
// the entry price.
Position position(std::string id, std::string name, std::string code, Json entry_price,
                  std::string entry_time, std::vector<ExitEvent> events, bool closed,
                  Json remaining = 100) {
  Position p;
  p.id = std::move(id);
  p.code = std::move(code);
  p.name = std::move(name);
  p.entry_price = entry_price;
  p.entry_time = std::move(entry_time);
  p.peak_price = entry_price;
  p.remaining_pct = remaining;
  p.status = closed ? "closed" : "open";
  p.events = std::move(events);
  return p;
}

// The braces fill ExitEvent by position, so the arguments must follow the order of its fields.
ExitEvent exit_at(std::string time, std::string type, std::string reason, Json qty, Json price) {
  return {std::move(time), std::move(type), std::move(reason), qty, price};
}

// The records are out of day order on purpose, with the earliest day last, so the table's sorting
// shows. The broken-record test changes list[1] and expects 다라바이오 in the error, so that entry must
// keep its place.
std::vector<Position> day_of_trades() {
  return {
      // 40 at +1.00 %, then 60.0 at -0.50 %: +0.10 %, +1,250 won.
      position("aaaa0001", "가나전자", "005930", 10000, "2026-03-19T09:05:00+09:00",
               {exit_at("2026-03-19T09:20:00+09:00", "부분청산", "1차 익절", 40, 10100),
                exit_at("2026-03-19T09:40:00.250000+09:00", "전량청산", "수동 확인", 60.0, 9950.0)},
               true, 0.0),
      // 100 at -0.80 %: -10,000 won; a reason that needs quoting.
      position("aaaa0002", "다라바이오", "000660", 50000, "2026-03-19T10:00:00+09:00",
               {exit_at("2026-03-19T10:12:00+09:00", "전량청산", "손절, \"고정\"", 100, 49600)},
               true, 0),
      // Open, 40 sold at +2.00 %: 10,000 won for the part sold, in no day total.
      position("aaaa0003", "TIGER 미국S&P500선물(H)", "143850", 20000, "2026-03-19T11:00:00+09:00",
               {exit_at("2026-03-19T11:30:00+09:00", "부분청산", "1차 익절", 40, 20400)}, false,
               60.0),
      // Open, nothing sold; a name a spreadsheet would take for a formula.
      position("aaaa0004", "=1+2", "000001", 7000, "2026-03-19T13:00:00+09:00", {}, false),
      // Recorded last but closed the day before: -1.20 %, -15,000 won.
      position("aaaa0005", "마바화학", "051910", 10000, "2026-03-18T14:00:00+09:00",
               {exit_at("2026-03-18T14:30:00+09:00", "전량청산", "고정 손절", 100, 9880)}, true, 0),
  };
}

// Rows come back with quoting undone. The row counts and first headings expected below hold only
// because the reader yields neither the byte-order mark nor the empty line between the two tables.
std::vector<std::vector<std::string>> read_back(const std::string& csv) {
  universe::CsvReader reader(csv);
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> cells;
  while (reader.next(cells)) rows.push_back(cells);
  return rows;
}

// Cells of one row by heading.
std::map<std::string, std::string> by_heading(const std::vector<std::string>& heading,
                                              const std::vector<std::string>& row) {
  std::map<std::string, std::string> out;
  // A row shorter than the heading leaves its last headings out of the map, so at() in a test
  // throws instead of passing a missing cell off as an empty one.
  for (std::size_t i = 0; i < heading.size() && i < row.size(); ++i) out[heading[i]] = row[i];
  return out;
}

// Each exit gets a row, and a trade without exits still gets one with its exit cells empty, so the
// five positions make six rows.
TEST(TradeJournal, TradesAndDayTotalsReadBackWithHandComputedResults) {
  const std::string csv = app::trade_journal_csv(day_of_trades(), kCapital);
  ASSERT_TRUE(csv.starts_with("\xEF\xBB\xBF")) << "UTF-8 byte-order mark for the spreadsheet";
  // If the file had no line feed at all, find would give npos on the left and npos + 1, which is
  // 0, on the right, so the check fails then too.
  EXPECT_EQ(csv.find('\n'), csv.find("\r\n") + 1) << "CRLF line ends";

  const auto rows = read_back(csv);
  ASSERT_EQ(rows.size(), 1u + 6 + 1 + 2);
  const auto& heading = rows[0];
  EXPECT_EQ(heading.front(), "거래일");
  EXPECT_EQ(heading.back(), "실현손익(원)");

  struct Expected {
    std::string day, id, name, exit_time, qty, leg_pct, result_pct, result_won, status, left;
  };
  // A trade's result stands on the row of its last exit and is blank on earlier ones. Status and
  // remaining share are those right after that row's exit: the first row of aaaa0001 still reads
  // as held with 60 left, though the trade is closed by now. The open aaaa0003 is measured on the
  // part sold, 2.00 % of 500,000 won.
  const std::vector<Expected> expected{
      {"2026-03-18", "aaaa0005", "마바화학", "2026-03-18 14:30:00", "100", "-1.20", "-1.20",
       "-15000", "청산 완료", "0"},
      {"2026-03-19", "aaaa0001", "가나전자", "2026-03-19 09:20:00", "40", "1.00", "", "", "보유 중",
       "60"},
      {"2026-03-19", "aaaa0001", "가나전자", "2026-03-19 09:40:00", "60", "-0.50", "0.10", "1250",
       "청산 완료", "0"},
      {"2026-03-19", "aaaa0002", "다라바이오", "2026-03-19 10:12:00", "100", "-0.80", "-0.80",
       "-10000", "청산 완료", "0"},
      {"2026-03-19", "aaaa0003", "TIGER 미국S&P500선물(H)", "2026-03-19 11:30:00", "40", "2.00",
       "2.00", "10000", "보유 중", "60"},
      {"2026-03-19", "aaaa0004", "'=1+2", "", "", "", "", "", "보유 중", "100"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // Looking cells up by heading keeps these checks free of the column order, which the byte
    // comparison in PartialExitsAsBytes fixes.
    const auto cell = by_heading(heading, rows[1 + i]);
    const auto& e = expected[i];
    SCOPED_TRACE(e.id + " " + e.exit_time);
    EXPECT_EQ(cell.at("거래일"), e.day);
    EXPECT_EQ(cell.at("ID"), e.id);
    EXPECT_EQ(cell.at("종목"), e.name);
    EXPECT_EQ(cell.at("상태"), e.status);
    EXPECT_EQ(cell.at("청산시각"), e.exit_time);
    EXPECT_EQ(cell.at("청산비중(%)"), e.qty);
    EXPECT_EQ(cell.at("잔여(%)"), e.left);
    EXPECT_EQ(cell.at("청산수익률(%)"), e.leg_pct);
    EXPECT_EQ(cell.at("실현손익(%)"), e.result_pct);
    EXPECT_EQ(cell.at("실현손익(원)"), e.result_won);
  }
  const auto first = by_heading(heading, rows[2]);
  EXPECT_EQ(first.at("진입시각"), "2026-03-19 09:05:00");
  EXPECT_EQ(first.at("진입가"), "10000");
  // Stored as the decimal 9950.0 and printed without the needless fraction. The exit time of the
  // same row loses its .250000 in the same way.
  EXPECT_EQ(by_heading(heading, rows[3]).at("청산가"), "9950");
  EXPECT_EQ(by_heading(heading, rows[4]).at("사유"), "손절, \"고정\"");
  EXPECT_EQ(by_heading(heading, rows[5]).at("코드"), "143850");

  // Only closed trades count, as on the risk line: 03-19 is +1,250 - 10,000.
  const auto& totals_heading = rows[7];
  EXPECT_EQ(totals_heading, (std::vector<std::string>{"일자", "청산 거래", "수익", "손실",
                                                      "실현손익(%)", "실현손익(원)"}));
  // The percentage is of the whole capital and not of the trade's eighth: -15,000 / 10,000,000 is
  // -0.15 %.
  EXPECT_EQ(rows[8], (std::vector<std::string>{"2026-03-18", "1", "0", "1", "-0.15", "-15000"}));
  // -8,750 / 10,000,000 is -0.0875 %, rounded to -0.09.
  EXPECT_EQ(rows[9], (std::vector<std::string>{"2026-03-19", "2", "1", "1", "-0.09", "-8750"}));
}

// The bytes of a day with a 40 % exit and the rest sold later, decimals held
// as the dialogs store them ("16770.0", "60.0"): every row tells its own state.
TEST(TradeJournal, PartialExitsAsBytes) {
  const std::vector<Position> day{
      position("bbbb0001", "가나전자", "005930", 16770.0, "2026-12-21T09:12:00+09:00",
               {exit_at("2026-12-21T09:31:00+09:00", "부분청산", "수동 확인", 40.0, 17010.0),
                exit_at("2026-12-21T10:02:00+09:00", "전량청산", "수동 확인", 60.0, 16080.0)},
               true, 0),
      position("bbbb0002", "다라바이오", "000660", 50000, "2026-12-21T10:30:00+09:00",
               {exit_at("2026-12-21T10:40:00+09:00", "부분청산", "1차익절(+1.0%)", 40, 50500),
                exit_at("2026-12-21T10:50:00+09:00", "부분청산", "2차익절(+1.8%)", 30, 50900)},
               false, 30),
  };
  const std::string head =
      "\xEF\xBB\xBF거래일,ID,종목,코드,상태,진입시각,진입가,청산시각,구분,사유,청산가,"
      "청산비중(%),잔여(%),청산수익률(%),실현손익(%),실현손익(원)\r\n";
  // Rounding comes last. For bbbb0001 the exits are +1.4311 % and -4.1145 %, and 0.4 and 0.6 of
  // them add up to -1.8962 %, shown as -1.90. The won amount is taken from the unrounded figure,
  // -23,703; from -1.90 % it would be -23,750.
  const std::string rows[] = {
      "2026-12-21,bbbb0001,가나전자,005930,보유 중,2026-12-21 09:12:00,16770,"
      "2026-12-21 09:31:00,부분청산,수동 확인,17010,40,60,1.43,,\r\n",
      "2026-12-21,bbbb0001,가나전자,005930,청산 완료,2026-12-21 09:12:00,16770,"
      "2026-12-21 10:02:00,전량청산,수동 확인,16080,60,0,-4.11,-1.90,-23703\r\n",
      // Still open: 70 % sold, (0.4 x 1.00 + 0.3 x 1.80) / 0.7 = +1.34 % of 875,000 won.
      "2026-12-21,bbbb0002,다라바이오,000660,보유 중,2026-12-21 10:30:00,50000,"
      "2026-12-21 10:40:00,부분청산,1차익절(+1.0%),50500,40,60,1.00,,\r\n",
      "2026-12-21,bbbb0002,다라바이오,000660,보유 중,2026-12-21 10:30:00,50000,"
      "2026-12-21 10:50:00,부분청산,2차익절(+1.8%),50900,30,30,1.80,1.34,11750\r\n",
  };
  // Only bbbb0001 is counted, and the 11,750 won of the open trade stays out. -23,703 won is
  // -0.237 % of the capital, shown as -0.24. The totals begin after an empty line.
  const std::string totals =
      "\r\n일자,청산 거래,수익,손실,실현손익(%),실현손익(원)\r\n"
      "2026-12-21,1,0,1,-0.24,-23703\r\n";
  EXPECT_EQ(app::trade_journal_csv(day, kCapital),
            head + rows[0] + rows[1] + rows[2] + rows[3] + totals);
}

TEST(TradeJournal, ZeroCapitalAndNoPositions) {
  // Without capital the trades are still counted as won or lost, because that depends on their
  // percentages; the day's won amount and percentage are both plain zeros, with no division by
  // zero showing through.
  auto rows = read_back(app::trade_journal_csv(day_of_trades(), 0));
  EXPECT_EQ(rows.back(), (std::vector<std::string>{"2026-03-19", "2", "1", "1", "0.00", "0"}));
  rows = read_back(app::trade_journal_csv({}, kCapital));
  ASSERT_EQ(rows.size(), 2u) << "the two headings alone";
  EXPECT_EQ(rows[1].front(), "일자");
}

TEST(TradeJournal, CellsQuoteWhatASpreadsheetWouldSplitAndGuardFormulas) {
  // Two rules meet here. A comma, a quote, a line break or a leading space puts the cell in
  // quotes, and a leading =, +, @ or - gets an apostrophe in front. The last case needs both, and
  // the apostrophe goes inside the quotes.
  const std::pair<std::string, std::string> cases[] = {
      {"가나전자", "가나전자"},
      {"a,b", "\"a,b\""},
      {"say \"x\"", "\"say \"\"x\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {" padded", "\" padded\""},
      {"=SUM(A1)", "'=SUM(A1)"},
      {"+1", "'+1"},
      {"@x", "'@x"},
      {"-2,5", "\"'-2,5\""},
  };
  for (const auto& [value, cell] : cases) EXPECT_EQ(app::csv_cell(value), cell) << value;
  // Passing false turns the apostrophe off. With it a negative result would reach the spreadsheet
  // as text and could not be summed.
  EXPECT_EQ(app::csv_cell("-0.50", false), "-0.50") << "the journal's own numbers pass as they are";
}

TEST(TradeJournal, ExportWritesTheStoreAndAnUnreadableRecordWritesNothing) {
  test_support::TempDir dir;
  test_support::ScopedLocations where(dir.path());
  positions::detail::_save_all(day_of_trades());
  const auto target = dir.path() / "매매일지.csv";
  // The return value counts positions, five, and not the six rows they fill.
  EXPECT_EQ(app::export_trade_journal(target, kCapital), 5u);
  EXPECT_EQ(*base::read_file_bytes(target), app::trade_journal_csv(day_of_trades(), kCapital));

  // Each change spoils one field the journal has to read: a time that is no time, a missing entry
  // price, a share given as a word.
  const std::function<void(std::vector<Position>&)> breaks[] = {
      [](auto& list) { list[1].events[0].time = "어제"; },
      [](auto& list) { list[1].entry_price = nullptr; },
      [](auto& list) { list[1].events[0].qty_pct = "많이"; },
  };
  const auto second = dir.path() / "두번째.csv";
  for (const auto& breaking : breaks) {
    // A fresh list each round, so that one fault at a time is tested.
    auto broken = day_of_trades();
    breaking(broken);
    positions::detail::_save_all(broken);
    try {
      app::export_trade_journal(second, kCapital);
      ADD_FAILURE() << "an unreadable record must not pass";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("다라바이오(000660)"), std::string::npos) << e.what();
    }
    // Nothing has written to this path before, so its absence shows that a failed export leaves no
    // file, not even a partial one.
    EXPECT_FALSE(std::filesystem::exists(second));
  }
}

TEST(TradeJournal, FileNameCarriesTheKstDate) {
  // 2026-03-18 15:30 UTC is already 03-19 in KST.
  const base::Instant t = base::parse_iso8601("2026-03-18T15:30:00Z")->instant();
  // Nine hours on, the instant is 00:30 on the 19th; a name made from the UTC date would say
  // 20260318.
  EXPECT_EQ(app::journal_file_name(t), "매매일지_20260319.csv");
}

}  // namespace
