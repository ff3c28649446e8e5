// The replay's text report, its comparison of two settings and its CSV.
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "app/trade_journal.hpp"
#include "base/numbers.hpp"
#include "replay/replay_day.hpp"

namespace replay {
namespace {

// Renders finished replay results as text: a report of one result, a table comparing two, and a
// CSV of trades, totals and pauses. The trade results and totals arrive already computed in
// DayResult; the code here only sums the frames missing in gaps, rounds and formats. The report
// and the comparison share the helpers for candidates and unplayed settings, while the CSV builds
// its lines through the cell helpers and row. No state is kept between calls, so the functions can
// be called in any order.
std::string won_text(double won) {
  won = std::round(won) + 0.0;  // never "-0"
  // The sign is chosen after rounding: 0.4 becomes 0 and gets no plus. A negative amount brings
  // its own minus from the number format.
  return (won > 0 ? "+" : "") + base::format_thousands(won) + "원";
}

std::string hms(base::Instant t) {
  return base::format_kst_hms(t);
}

// A pause without an end was still on when the record ended, so words for the day's end stand in
// for the time.
std::string pause_text(const GatePause& pause) {
  return fmt::format("{}~{} ({})", hms(pause.from),
                     pause.to ? hms(*pause.to) : std::string("장 끝"), pause.reason);
}

std::string cell(std::string_view text) {
  return app::csv_cell(text);
}

// Adding 0.0 turns a negative zero, such as -0.4 rounded by the caller, into plain zero and leaves
// other values alone.
std::string number_cell(double value) {
  return app::csv_cell(base::format_plain(value + 0.0), false);  // never "-0"
}

std::string pct_cell(double value) {
  return app::csv_cell(fmt::format("{:.2f}", value), false);
}

// Joins cells that are already encoded as CSV; nothing is quoted here, so raw text must go through
// cell first.
std::string row(std::initializer_list<std::string> cells) {
  std::string out;
  for (const auto& c : cells) {
    // The comma depends on text already being in out, so a row's first cell must not be empty. The
    // rows here start with a heading, a time or a count.
    if (!out.empty()) out += ',';
    out += c;
  }
  return out + "\r\n";
}

}  // namespace

// Adds up the frames of all gaps but names only the first gap's time, so the list must be in time
// order. Gaps of 3 and 5 frames are told as 2 places and 8 frames.
std::string gaps_text(const std::vector<app::RecordGap>& gaps) {
  if (gaps.empty()) return {};
  std::uint64_t missing = 0;
  for (const auto& gap : gaps) missing += gap.frames;
  // The number of places is said only when there is more than one; a single gap is already placed
  // by its time.
  const std::string where =
      gaps.size() > 1 ? fmt::format("{}곳에서 모두 ", gaps.size()) : std::string();
  return fmt::format(
      "기록에 빠진 부분이 있습니다: {}부터 {}프레임 {}개가 기록되지 않았습니다(디스크 쓰기 지연). "
      "이 시각 이후의 결과는 실시간과 다를 수 있습니다.",
      base::format_kst_hms(gaps.front().from), where,
      base::format_thousands(static_cast<double>(missing)));
}

std::string candidates_text(const DayResult& result) {
  std::string out =
      "후보 종목: 기록된 각 감시 주기의 후보를 그대로 씁니다(후보를 다시 선정하지 않음";
  // The text so far leaves a parenthesis open, so both branches have to close it.
  out += result.universe_changes > 0
             ? fmt::format(", 이날 후보가 바뀐 주기 {}회).", result.universe_changes)
             : std::string(").");
  return out;
}

std::string not_played_text(const DayResult& result) {
  if (result.settings_not_played.empty()) return {};
  std::string out = "기록된 날의 값을 따르므로 재생에 반영되지 않은 설정: ";
  for (std::size_t i = 0; i < result.settings_not_played.size(); ++i) {
    if (i > 0) out += ", ";
    out += result.settings_not_played[i];
  }
  return out;
}

// Lines that may be absent are added with their own line break only when they have text, so a
// whole record played with its own settings leaves no blank lines in the heading.
std::string report_text(const DayResult& result, const std::string& title) {
  std::string out = title + "\n" + std::string(kFillAssumptions) + "\n";
  out += candidates_text(result);
  out += "\n";
  if (const auto line = not_played_text(result); !line.empty()) (out += line) += "\n";
  out += fmt::format("감시 주기 {}회, 보유 감시 {}회, 기록 {}개", result.cycles, result.passes,
                     result.frames);
  if (result.cut) out += fmt::format(" ({})", kCutNotice);
  out += "\n";
  if (const auto line = gaps_text(result.gaps); !line.empty()) (out += line) += "\n";
  out += "\n";
  int number = 0;
  for (const auto& trade : result.trades) {
    out += fmt::format("{}. {} {}({})  점수 {}/{}  진입가 {}\n", ++number, hms(trade.entry_time),
                       trade.name, trade.code, trade.score, trade.score_max,
                       base::format_thousands(trade.entry_price));
    for (const auto& exit : trade.exits)
      out += fmt::format("   {} {}  {}  {}%  {}\n", hms(exit.time), exit.reason,
                         base::format_thousands(exit.price), base::format_as_held(exit.qty_pct),
                         base::_fmt_pct(exit.return_pct));
    // A closed trade shows its final result. One still open shows only the share left, even after
    // partial sales: with half sold, it reads 50% remaining and gives no result yet.
    if (trade.closed)
      out += fmt::format("   결과 {} ({})\n", base::_fmt_pct(trade.result_pct),
                         won_text(trade.result_won));
    else
      out += fmt::format("   미청산 (잔여 {}%)\n", base::format_plain(trade.remaining_pct));
  }
  if (result.trades.empty()) out += "거래 없음\n";
  const DayTotals& t = result.totals;
  out += fmt::format("\n합계: 거래 {}  수익 {}  손실 {}  미청산 {}\n", t.trades, t.wins, t.losses,
                     t.still_open);
  out += fmt::format("손익 {} (자본 대비 {})  최대 손실 {}\n", won_text(t.result_won),
                     base::_fmt_pct(t.result_pct_of_capital), won_text(t.largest_loss_won));
  out += fmt::format("서킷 브레이커 정지 {}회\n", t.pauses);
  for (const auto& pause : result.pauses) out += "   " + pause_text(pause) + "\n";
  return out;
}

// Both results should come from the same record: the candidates line is taken from the first alone
// and stands for both.
std::string compare_text(const DayResult& first, const std::string& first_title,
                         const DayResult& second, const std::string& second_title) {
  // The widths are minimums of 14, 18 and 18, not limits: a longer settings title is printed whole
  // and pushes the rest of its line to the right.
  const auto line = [](std::string_view label, const std::string& a, const std::string& b) {
    return fmt::format("{:<14}{:>18}{:>18}\n", label, a, b);
  };
  const DayTotals &a = first.totals, &b = second.totals;
  // Appended, not added: GCC 12 at -O2 warns falsely (array-bounds) on a
  // temporary string plus a literal here.
  std::string out(kFillAssumptions);
  out += "\n";
  out += candidates_text(first);
  out += "\n";
  // Told for each result under its own title, because the two settings can differ in which values
  // could not act. The pairs hold pointers, so neither result is copied.
  for (const auto& [result, title] : {std::pair{&first, &first_title}, {&second, &second_title}})
    if (const auto text = not_played_text(*result); !text.empty())
      (((out += *title) += ": ") += text) += "\n";
  out += "\n";
  out += line("", first_title, second_title);
  out += line("거래", std::to_string(a.trades), std::to_string(b.trades));
  out += line("수익", std::to_string(a.wins), std::to_string(b.wins));
  out += line("손실", std::to_string(a.losses), std::to_string(b.losses));
  out += line("미청산", std::to_string(a.still_open), std::to_string(b.still_open));
  out += line("손익", won_text(a.result_won), won_text(b.result_won));
  out += line("손익(자본 대비)", base::_fmt_pct(a.result_pct_of_capital),
              base::_fmt_pct(b.result_pct_of_capital));
  out += line("최대 손실", won_text(a.largest_loss_won), won_text(b.largest_loss_won));
  out += line("정지", std::to_string(a.pauses) + "회", std::to_string(b.pauses) + "회");
  return out;
}

// Writes up to three tables of different widths into one file, with an empty line between them:
// trades, totals and, when there are any, pauses. Each sale gets its own row that repeats the
// trade's entry cells, so rows can be filtered or sorted alone.
std::string trades_csv(const DayResult& result) {
  // The byte-order mark must be the very first bytes; it lets a spreadsheet recognise the Korean
  // text as UTF-8.
  std::string out = "\xEF\xBB\xBF";
  out += row({"진입시각", "코드", "종목", "점수", "진입가", "청산시각", "사유", "청산가",
              "청산비중(%)", "청산수익률(%)", "결과(%)", "결과(원)"});
  for (const auto& trade : result.trades) {
    const auto head = [&] {
      return std::vector<std::string>{cell(base::format_kst_iso(trade.entry_time)),
                                      cell(trade.code), cell(trade.name), number_cell(trade.score),
                                      number_cell(trade.entry_price)};
    };
    // The trade's result goes only on its last sale's row, so summing that column counts each
    // trade once. A trade with three sales has it on the third row; an open trade leaves both
    // cells empty on every row.
    const auto tail = [&](bool last) -> std::pair<std::string, std::string> {
      if (!last || !trade.closed || !trade.result_pct) return {"", ""};
      return {pct_cell(*trade.result_pct), number_cell(std::round(trade.result_won))};
    };
    // A trade with no sale yet would vanish from the loop below, so it gets one row: five entry
    // cells and seven empty ones, matching the twelve headings.
    if (trade.exits.empty()) {
      const auto h = head();
      out += row({h[0], h[1], h[2], h[3], h[4], "", "", "", "", "", "", ""});
    }
    for (std::size_t i = 0; i < trade.exits.size(); ++i) {
      const auto& exit = trade.exits[i];
      const auto h = head();
      const auto [pct, won] = tail(i + 1 == trade.exits.size());
      out += row({h[0], h[1], h[2], h[3], h[4], cell(base::format_kst_iso(exit.time)),
                  cell(exit.reason), number_cell(exit.price),
                  app::csv_cell(base::format_as_held(exit.qty_pct), false),
                  pct_cell(exit.return_pct), pct, won});
    }
  }
  const DayTotals& t = result.totals;
  out += "\r\n";
  out += row({"거래", "수익", "손실", "미청산", "손익(원)", "손익(%)", "최대손실(원)", "정지"});
  // Won amounts are rounded to whole won as in the text report, but without thousands separators
  // or a unit, so that they stay numbers for the spreadsheet.
  out += row({number_cell(t.trades), number_cell(t.wins), number_cell(t.losses),
              number_cell(t.still_open), number_cell(std::round(t.result_won)),
              pct_cell(t.result_pct_of_capital), number_cell(std::round(t.largest_loss_won)),
              number_cell(t.pauses)});
  // The table is left out, heading included, on a day without pauses. An empty end cell means the
  // gate was still closed at the end.
  if (!result.pauses.empty()) {
    out += "\r\n";
    out += row({"정지 시작", "정지 끝", "사유"});
    for (const auto& pause : result.pauses)
      out += row({cell(base::format_kst_iso(pause.from)),
                  pause.to ? cell(base::format_kst_iso(*pause.to)) : std::string(),
                  cell(pause.reason)});
  }
  return out;
}

}  // namespace replay
