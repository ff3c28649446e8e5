#pragma once
// One row of the signal table: seven texts in column order, and the
// conditions still unmet, which the table shows as the row's tooltip.
#include <string>

#include "base/json.hpp"

namespace app {

inline constexpr std::string_view kSignalMark = "신호";
inline constexpr std::string_view kNoSignalMark = "-";

struct SignalRow {
  std::string name;    // 종목
  std::string code;    // 코드, six digits kept as text
  std::string market;  // 시장, "KOSPI" or "KOSDAQ"
  std::string price;   // 현재가, thousands separators, no decimals
  std::string score;   // 점수, "62/95"
  std::string signal;  // 신호, kSignalMark or kNoSignalMark (regardless of the risk gate)
  std::string reason;  // 사유, the entry reason when the signal holds, else empty
  // Without a signal, the entry rule's reason ("미충족: ...", "데이터 부족"); else empty.
  std::string unmet{};

  bool operator==(const SignalRow&) const = default;
};

// Keys name, code, market, price, score, signal, reason (the tooltip text is
// the window's alone).
void to_json(base::Json& out, const SignalRow& row);

}  // namespace app
