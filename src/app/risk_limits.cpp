/*
 * Turns the typed texts into checked numbers or a single refusal. Every field is parsed and held
 * against its range first, so the pair check compares only values that passed. Callers must look
 * at `refusal` before anything else: after a field is refused, its value and the later ones stay
 * 0, and on success `field` is left at the last index, not at a fault.
 */
#include "app/risk_limits.hpp"

#include <optional>

#include <fmt/format.h>

#include "base/numbers.hpp"

namespace app {
namespace {

constexpr std::string_view kNotANumber = "{} 값을 숫자로 정확히 입력해주세요.";
constexpr std::string_view kOutOfRange = "{} 값은 {} 이상 {} 이하로 입력해주세요.";
constexpr std::string_view kOutOfOrder = "{} 값({})은 {} 값({})보다 커야 합니다.";

// Limits as the user types them: 100,000 and 0.1.
std::string shown(double value) {
  return value >= 1000 ? base::format_thousands(value) : base::format_plain(value);
}

}  // namespace

RiskReading read_risk_fields(const std::array<std::string, kRiskFields.size()>& texts) {
  RiskReading out;
  for (std::size_t i = 0; i < kRiskFields.size(); ++i) {
    const auto& field = kRiskFields[i];
    out.field = i;
    const std::optional<double> value = base::parse_typed_number(texts[i]);
    if (!value) {
      out.refusal = fmt::format(kNotANumber, field.label);
      return out;
    }
    if (*value < field.min || *value > field.max) {
      out.refusal = fmt::format(kOutOfRange, field.label, shown(field.min), shown(field.max));
      return out;
    }
    out.values[i] = *value;
  }
  for (const auto& pair : kRiskFieldPairs) {
    // Equal values are refused too: 3 and 3 fails, 3 and 3.1 passes.
    if (out.values[pair.higher] > out.values[pair.lower]) continue;
    out.field = pair.higher;
    out.refusal =
        fmt::format(kOutOfOrder, kRiskFields[pair.higher].label, shown(out.values[pair.higher]),
                    kRiskFields[pair.lower].label, shown(out.values[pair.lower]));
    return out;
  }
  return out;
}

}  // namespace app
