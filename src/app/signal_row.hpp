#pragma once
// One row of the signal table, numbers kept as numbers; the texts of its
// seven columns are formatted only for display.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace app {

inline constexpr std::string_view kSignalMark = "신호";
inline constexpr std::string_view kNoSignalMark = "-";

struct SignalRow {
  std::string name;     // 종목
  std::string code;     // 코드, six digits kept as text
  std::string market;   // 시장, "KOSPI" or "KOSDAQ"
  double price = 0;     // 현재가, won
  double score = 0;     // 점수, the score's total
  int score_max = 0;    // and its maximum
  bool signal = false;  // 신호: the entry signal holds (regardless of the risk gate)
  std::string reason;   // 사유, the entry reason when the signal holds, else empty
  // Without a signal, the entry rule's reason ("미충족: ...", "데이터 부족"),
  // which the table shows as the row's tooltip; else empty.
  std::string unmet{};
  // Set on a row kept from an earlier cycle because this cycle's answers for
  // it failed or came late: how old its figures are. 사유 then begins with
  // the mark "지연 12초".
  std::optional<std::chrono::seconds> stale_for{};

  bool operator==(const SignalRow&) const = default;
};

// 현재가: thousands separators, no decimals.
std::string price_text(const SignalRow& row);
// 점수: "62/95", the total rounded to a whole number, then the maximum.
std::string score_text(double total, int max);
std::string score_text(const SignalRow& row);
// 신호: kSignalMark or kNoSignalMark.
std::string_view signal_text(const SignalRow& row);

// Keys name, code, market, price, score, signal, reason, each the column's text.
void to_json(base::Json& out, const SignalRow& row);

}  // namespace app
