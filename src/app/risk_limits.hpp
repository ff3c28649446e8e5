#pragma once
// The seven risk limits the settings tab edits, with the range each may take
// and the pairs that must keep their order. A value out of range or against
// its pair would switch a protection off or make one rule undo another (a
// daily loss limit of 500 % never trips; a second take-profit below the first
// fires before it), so such values are refused, naming the field.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace app {

struct RiskField {
  std::string_view key;
  std::string_view label;
  double min;  // inclusive
  double max;  // inclusive
};

// In the order the tab shows them.
inline constexpr std::array<RiskField, 7> kRiskFields = {{
    {"capital", "운용자금(원)", 100'000, 100'000'000'000},
    {"stop_loss_pct", "고정 손절(%)", 0.1, 10},
    {"take_profit_1_pct", "1차 익절(%)", 0.1, 30},
    {"take_profit_2_pct", "2차 익절(%)", 0.1, 30},
    {"trailing_stop_pct", "추적청산(%)", 0.1, 10},
    {"max_holding_minutes", "최대 보유(분)", 1, 390},  // 09:00 to 15:30
    {"daily_loss_limit_pct", "일일 손실한도(%)", 0.1, 10},
}};

// `higher` must be strictly above `lower` (indices into kRiskFields).
struct RiskFieldPair {
  std::size_t lower;
  std::size_t higher;
};
inline constexpr std::array<RiskFieldPair, 1> kRiskFieldPairs = {{{2, 3}}};

struct RiskReading {
  std::array<double, kRiskFields.size()> values{};
  std::string refusal;    // empty when every value is taken
  std::size_t field = 0;  // the refused field
};

// The typed texts, in kRiskFields order, read as every entry of the window
// reads a number (thousands separators where they group). The first fault
// found, field by field and then pair by pair, is the refusal.
RiskReading read_risk_fields(const std::array<std::string, kRiskFields.size()>& texts);

}  // namespace app
