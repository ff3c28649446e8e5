// The risk limits as the settings tab reads them: each field against its
// range, the take-profit pair against its order, every refusal naming the
// field it is about.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "app/risk_limits.hpp"

namespace {

using Texts = std::array<std::string, app::kRiskFields.size()>;

const Texts kDefaults{"10000000", "0.8", "1.0", "1.8", "0.6", "60", "0.7"};

TEST(RiskLimits, TheDefaultsAndTypedFormsAreTaken) {
  const auto reading = app::read_risk_fields(kDefaults);
  EXPECT_EQ(reading.refusal, "");
  EXPECT_EQ(reading.values, (std::array<double, 7>{10'000'000, 0.8, 1.0, 1.8, 0.6, 60, 0.7}));

  Texts typed = kDefaults;
  typed[0] = "20,000,000";  // as the entry dialog takes "16,770"
  typed[1] = " 0.5 ";
  typed[5] = "+1e2";
  const auto again = app::read_risk_fields(typed);
  EXPECT_EQ(again.refusal, "");
  EXPECT_EQ(again.values[0], 20'000'000);
  EXPECT_EQ(again.values[1], 0.5);
  EXPECT_EQ(again.values[5], 100);
}

TEST(RiskLimits, EveryRefusalNamesItsField) {
  struct Case {
    std::size_t field;
    std::string text;
    std::size_t refused;
    std::string refusal;
  };
  const Case cases[] = {
      {0, "2O,000,000", 0, "운용자금(원) 값을 숫자로 정확히 입력해주세요."},
      {0, "20,00,000", 0, "운용자금(원) 값을 숫자로 정확히 입력해주세요."},
      {3, "abc", 3, "2차 익절(%) 값을 숫자로 정확히 입력해주세요."},
      {6, "", 6, "일일 손실한도(%) 값을 숫자로 정확히 입력해주세요."},
      {4, "inf", 4, "추적청산(%) 값을 숫자로 정확히 입력해주세요."},
      {0, "0", 0, "운용자금(원) 값은 100,000 이상 100,000,000,000 이하로 입력해주세요."},
      {0, "99,999", 0, "운용자금(원) 값은 100,000 이상 100,000,000,000 이하로 입력해주세요."},
      {0, "1e12", 0, "운용자금(원) 값은 100,000 이상 100,000,000,000 이하로 입력해주세요."},
      {1, "-0.8", 1, "고정 손절(%) 값은 0.1 이상 10 이하로 입력해주세요."},
      {1, "10.01", 1, "고정 손절(%) 값은 0.1 이상 10 이하로 입력해주세요."},
      {2, "0.09", 2, "1차 익절(%) 값은 0.1 이상 30 이하로 입력해주세요."},
      {5, "0", 5, "최대 보유(분) 값은 1 이상 390 이하로 입력해주세요."},
      {5, "391", 5, "최대 보유(분) 값은 1 이상 390 이하로 입력해주세요."},
      {6, "500", 6, "일일 손실한도(%) 값은 0.1 이상 10 이하로 입력해주세요."},
      // The pair: the second take-profit must lie above the first.
      {3, "0.5", 3, "2차 익절(%) 값(0.5)은 1차 익절(%) 값(1)보다 커야 합니다."},
      {3, "1.0", 3, "2차 익절(%) 값(1)은 1차 익절(%) 값(1)보다 커야 합니다."},
      {2, "2", 3, "2차 익절(%) 값(1.8)은 1차 익절(%) 값(2)보다 커야 합니다."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Texts typed = kDefaults;
    typed[c.field] = c.text;
    const auto reading = app::read_risk_fields(typed);
    EXPECT_EQ(reading.refusal, c.refusal);
    EXPECT_EQ(reading.field, c.refused);
  }
  // The limits themselves are taken.
  Texts edges{"100,000", "10", "0.1", "30", "0.1", "390", "10"};
  EXPECT_EQ(app::read_risk_fields(edges).refusal, "");
}

}  // namespace
