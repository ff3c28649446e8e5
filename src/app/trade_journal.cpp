/*
 * Turns positions into the journal's CSV text and writes it to disk. Each position is first
 * reduced to a Trade with its day and realised result, the trades are sorted by day, and the exit
 * rows and the day totals are then both built from those same Trade values. A Trade only points at
 * its position, so the caller's vector has to stay unchanged while the text is built. A time or
 * number that cannot be read stops the export before the file is written.
 */
#include "app/trade_journal.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "base/json_file.hpp"
#include "base/numbers.hpp"
#include "positions/store.hpp"
#include "risk/circuit_breaker.hpp"

namespace app {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kTradeHeader[] = {
    "거래일",      "ID",          "종목", "코드",   "상태",        "진입시각", "진입가",
    "청산시각",    "구분",        "사유", "청산가", "청산비중(%)", "잔여(%)",  "청산수익률(%)",
    "실현손익(%)", "실현손익(원)"};
constexpr std::string_view kTotalsHeader[] = {"일자", "청산 거래",   "수익",
                                              "손실", "실현손익(%)", "실현손익(원)"};
constexpr std::string_view kUnreadable = "포지션 {}({})을(를) 매매일지에 쓸 수 없습니다: {}";
constexpr std::string_view kBadTime = "{} '{}'을(를) 시각으로 읽을 수 없습니다";
// What is left of decimal shares that add up to the whole (33.3 + 33.3 + 33.4).
constexpr double kNothingLeftPct = 1e-9;

// Rounded for the cell; -0.00 is written as 0.00.
std::string fixed(double value, int decimals) {
  // Rounding comes first, since only the rounded text shows whether the sign still means anything:
  // -0.004 at two decimals becomes "-0.00" and loses its sign, while -0.01 holds a 1 and keeps it.
  std::string out = fmt::format("{:.{}f}", value, decimals);
  if (out.starts_with('-') && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

// One format per column: 16770, 60, 0.5, whatever form the file holds.
std::string number_cell(const base::Json& value, std::string_view what) {
  return base::format_plain(base::to_number(value, what));
}

struct Moment {
  std::string day;   // YYYY-MM-DD as written
  std::string cell;  // YYYY-MM-DD HH:MM:SS, which spreadsheets read as a date and time
};

// Takes the date and time from the parsed wall-clock fields without converting to another zone.
// The zero-padded year-month-day form makes plain string order equal calendar order, which the
// sort and the totals map depend on.
Moment moment(std::string_view what, const std::string& text) {
  const auto parsed = base::parse_iso8601(text);
  if (!parsed) throw std::invalid_argument(fmt::format(kBadTime, what, text));
  const auto f = base::fields_of(parsed->wall);
  const std::string day = fmt::format("{:04}-{:02}-{:02}", f.year, f.month, f.day);
  return {day, fmt::format("{} {:02}:{:02}:{:02}", day, f.hour, f.minute, f.second)};
}

// An absent result_pct leaves both result cells empty and keeps the trade out of the day's counts;
// result_won then stays 0.
struct Trade {
  const positions::Position* position;
  std::string day;
  bool closed;
  std::optional<double> result_pct;
  double result_won = 0;
};

void append_row(std::string& out, const std::vector<std::string>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    out += cells[i];
  }
  out += kLineEnd;
}

template <std::size_t N>
void append_header(std::string& out, const std::string_view (&names)[N]) {
  std::vector<std::string> cells;
  for (auto name : names) cells.push_back(csv_cell(name));
  append_row(out, cells);
}

Trade trade_of(const positions::Position& p, double capital) {
  Trade t{&p, {}, p.status == positions::kStatusClosed, risk::position_realized_pnl_pct(p), 0};
  const double stake = capital * risk::kPositionSizeFactor;
  if (t.result_pct) {
    // A closed trade counts whole, as the risk gate counts it; an open one only
    // for the share sold so far.
    double sold = 100;
    if (!t.closed) {
      sold = 0;
      for (const auto& e : p.events) sold += base::to_number(e.qty_pct, "qty_pct");
    }
    // With a stake of 1,000,000 won and a result of 5 %, a closed trade gives 50,000 won; an open
    // one with 40 % sold gives 20,000.
    t.result_won = *t.result_pct / 100 * stake * sold / 100;
  }
  // The last event counts as the latest exit, so events must be stored in the order they happened.
  // A closed position without events falls back to its entry date.
  t.day = t.closed && !p.events.empty() ? moment("청산 시각", p.events.back().time).day
                                        : moment("진입 시각", p.entry_time).day;
  return t;
}

void append_trade(std::string& out, const Trade& t) {
  const auto& p = *t.position;
  const double entry = positions::entry_price_won(p);
  std::vector<std::string> lead{csv_cell(t.day),
                                csv_cell(p.id),
                                csv_cell(p.name),
                                csv_cell(p.code),
                                "",
                                moment("진입 시각", p.entry_time).cell,
                                number_cell(p.entry_price, "entry_price")};
  // Index of the empty placeholder in `lead`, filled per row because the status can differ between
  // exits. It has to move along if a column is added before it.
  constexpr std::size_t kStatusCell = 4;
  auto results = [&] {
    if (!t.result_pct) return std::vector<std::string>{"", ""};
    return std::vector<std::string>{fixed(*t.result_pct, 2), fixed(t.result_won, 0)};
  };
  // Seven lead cells, seven exit cells and two results make the sixteen columns of kTradeHeader;
  // both row shapes must keep that count.
  if (p.events.empty()) {
    auto cells = lead;
    cells[kStatusCell] = csv_cell(positions::status_text(p.status));
    cells.insert(cells.end(),
                 {"", "", "", "", "", number_cell(p.remaining_pct, "remaining_pct"), ""});
    const auto r = results();
    cells.insert(cells.end(), r.begin(), r.end());
    append_row(out, cells);
    return;
  }
  // Each row tells the state right after its exit: what was still held and
  // whether the position was still open, as the store counted it then.
  double remaining = 100;
  for (std::size_t i = 0; i < p.events.size(); ++i) {
    const auto& e = p.events[i];
    const double price = base::to_number(e.price, "price");
    // A full exit leaves 0 whatever share it records; other exits subtract theirs, so 40 and then
    // 30 leave 60 and then 30.
    remaining =
        e.type == positions::kFullExit ? 0 : remaining - base::to_number(e.qty_pct, "qty_pct");
    // Without this, a rounding residue after the shares add up to 100 would show the position as
    // still open. It also keeps exits summing past 100 from giving a negative share.
    if (remaining <= kNothingLeftPct) remaining = 0;
    const bool last = i + 1 == p.events.size();
    // The last row carries the stored state, which a hand-edited file may
    // hold apart from what the exits add up to.
    const bool open = last ? p.status != positions::kStatusClosed : remaining > 0;
    auto cells = lead;
    cells[kStatusCell] =
        csv_cell(positions::status_text(open ? positions::kStatusOpen : positions::kStatusClosed));
    cells.insert(
        cells.end(),
        {moment("청산 시각", e.time).cell, csv_cell(e.type), csv_cell(e.reason),
         number_cell(e.price, "price"), number_cell(e.qty_pct, "qty_pct"),
         last ? number_cell(p.remaining_pct, "remaining_pct") : base::format_plain(remaining),
         fixed((price - entry) / entry * 100, 2)});
    const auto r = last ? results() : std::vector<std::string>{"", ""};
    cells.insert(cells.end(), r.begin(), r.end());
    append_row(out, cells);
  }
}

// `work` on position `p`; a failure names the position.
template <class Work>
auto for_position(const positions::Position& p, Work&& work) {
  // The original error text is kept as the last part of the new message, and whatever `work`
  // returns is passed through.
  try {
    return work();
  } catch (const std::exception& e) {
    throw std::invalid_argument(fmt::format(kUnreadable, p.name, p.code, e.what()));
  }
}

}  // namespace

// The date is taken in KST, so 16:00 UTC on 18 March already gives the name of 19 March.
std::string journal_file_name(base::Instant now) {
  const auto f = base::fields_of(base::to_kst_wall(now));
  return fmt::format("매매일지_{:04}{:02}{:02}.csv", f.year, f.month, f.day);
}

// The apostrophe goes in before the quoting test, so it ends up inside the quotes: =A1,B becomes
// "'=A1,B".
std::string csv_cell(std::string_view value, bool text) {
  std::string cell;
  if (text && !value.empty() &&
      std::string_view("=+-@\t\r").find(value.front()) != std::string_view::npos)
    cell = "'";
  cell += value;
  const bool quote = cell.find_first_of(",\"\r\n") != std::string::npos ||
                     (!cell.empty() && (cell.front() == ' ' || cell.back() == ' '));
  if (!quote) return cell;
  std::string out = "\"";
  for (char c : cell) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

std::string trade_journal_csv(const std::vector<positions::Position>& positions, double capital) {
  std::vector<Trade> trades;
  for (const auto& p : positions)
    trades.push_back(for_position(p, [&] { return trade_of(p, capital); }));
  // Stability keeps positions of the same day in file order.
  std::stable_sort(trades.begin(), trades.end(),
                   [](const Trade& a, const Trade& b) { return a.day < b.day; });

  std::string out(kBom);
  append_header(out, kTradeHeader);
  for (const auto& t : trades) for_position(*t.position, [&] { append_trade(out, t); });

  struct DayTotal {
    int closed = 0, wins = 0, losses = 0;
    double won = 0;
  };
  std::map<std::string, DayTotal> days;
  for (const auto& t : trades) {
    // The lookup creates the day's entry before the skip below, so a day with only open positions
    // still gets a totals row of zeros.
    auto& d = days[t.day];
    if (!t.closed || !t.result_pct) continue;
    ++d.closed;
    // A result of exactly 0 % counts as closed but as neither a win nor a loss.
    d.wins += *t.result_pct > 0;
    d.losses += *t.result_pct < 0;
    d.won += t.result_won;
  }
  out += kLineEnd;
  append_header(out, kTotalsHeader);
  for (const auto& [day, d] : days) {
    // The day's won over the whole capital, not over the stake: 50,000 on 10,000,000 gives 0.50.
    // Zero capital gives 0 instead of a division by zero.
    const double pct = capital == 0 ? 0 : d.won / capital * 100;
    append_row(out, {csv_cell(day), std::to_string(d.closed), std::to_string(d.wins),
                     std::to_string(d.losses), fixed(pct, 2), fixed(d.won, 0)});
  }
  return out;
}

std::size_t export_trade_journal(const std::filesystem::path& path, double capital) {
  const auto positions = positions::list_all_positions();
  // The text is complete before the write begins, so a position that cannot be read throws while
  // the file at `path` is still untouched.
  base::write_file_atomically(path, trade_journal_csv(positions, capital));
  return positions.size();
}

}  // namespace app
