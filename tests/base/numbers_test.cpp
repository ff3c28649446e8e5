/*
 * Checks how the base number helpers read JSON values and text as numbers, compute with them, and
 * write them back as text. Most tests walk a table of inputs and expected results, and stream the
 * row's input or text so that a failing row can be told from the others. A recurring rule is that
 * whole numbers and decimals stay distinct, so a held 60 and a held 60.0 give different text.
 * Readers differ in how they refuse: some throw NumberError, while the one for typed entries
 * returns an empty optional.
 */
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string_view>
#include <tuple>
#include <utility>

#include "base/numbers.hpp"

namespace {

using base::Json;

// The held kind decides the text: the integer 60 gives "60" and the double 60.0 gives "60.0".
// Large and small decimals switch to an exponent of at least two digits: 0.0001 is still written
// plainly but 1e-05 is not, and 9999999999999998.0 is plain while 1e16 becomes "1e+16".
TEST(Numbers, FormatAsHeldKeepsWholeAndDecimalApart) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {60, "60"},
      {60.0, "60.0"},
      {0.1, "0.1"},
      {-0.8, "-0.8"},
      {1e-05, "1e-05"},
      {0.0001, "0.0001"},
      {1e16, "1e+16"},
      {123456789.5, "123456789.5"},
      {1.8, "1.8"},
      {0.3, "0.3"},
      {10000000, "10000000"},
      {2.5e-7, "2.5e-07"},
      {1e22, "1e+22"},
      {9999999999999998.0, "9999999999999998.0"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(base::format_as_held(value), text) << text;
}

// The half values here are exact in binary, so they are true ties: 1234567.5 goes up to the even
// 1,234,568, while 1234566.5 goes down to 1,234,566. The sign takes no part in the grouping, as
// -1234.5 gives "-1,234".
TEST(Numbers, ThousandsRoundAnExactHalfToEven) {
  const std::vector<std::pair<double, std::string>> cases = {{0.5, "0"},
                                                             {1.5, "2"},
                                                             {2.5, "2"},
                                                             {1234567.5, "1,234,568"},
                                                             {1234566.5, "1,234,566"},
                                                             {999.4, "999"},
                                                             {1000, "1,000"},
                                                             {-1234.5, "-1,234"},
                                                             {100, "100"},
                                                             {123456789, "123,456,789"},
                                                             {0, "0"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(base::format_thousands(value), text) << value;
}

// The whole-number text and the whole number agree on every exact half.
TEST(Numbers, WholeNumbersRoundAnExactHalfToEven) {
  // 28.51 sits beside 28.5 to show that only a tie goes to the even neighbour: 28.5 gives 28, but
  // 28.51 is past the half and gives 29. Negative ties follow the same rule, so -2.5 gives -2 and
  // -3.5 gives -4.
  const std::vector<std::tuple<double, std::string, long long>> cases = {
      {0.5, "0", 0},    {1.5, "2", 2},     {2.5, "2", 2},    {29.5, "30", 30},
      {28.5, "28", 28}, {28.51, "29", 29}, {-2.5, "-2", -2}, {-3.5, "-4", -4},
  };
  for (const auto& [value, text, whole] : cases) {
    EXPECT_EQ(base::format_whole(value), text) << value;
    EXPECT_EQ(base::round_half_even(value), whole) << value;
  }
}

// JSON text cannot spell infinity, so the value is built from a double to reach the check on held
// numbers. The second argument is the label quoted in the message, which is compared in full.
TEST(Numbers, FiniteNumberRefusesInfinityHeldAsANumber) {
  EXPECT_EQ(base::finite_number(Json("1.5"), "x"), 1.5);
  try {
    base::finite_number(Json(std::numeric_limits<double>::infinity()), "pause");
    FAIL() << "no throw";
  } catch (const base::NumberError& e) {
    EXPECT_STREQ(e.what(), "'pause' 값이 유한한 숫자가 아닙니다");
  }
}

// An absent value gives a bare dash, while zero is a real value and carries a plus sign.
TEST(Numbers, FmtPct) {
  EXPECT_EQ(base::_fmt_pct(std::nullopt), "-");
  EXPECT_EQ(base::_fmt_pct(0.0), "+0.00%");
  EXPECT_EQ(base::_fmt_pct(1.5), "+1.50%");
  EXPECT_EQ(base::_fmt_pct(-0.456), "-0.46%");
  EXPECT_EQ(base::_fmt_pct(-0.5), "-0.50%");
}

TEST(Numbers, NumericMembersAcceptNumbersAndNumericTextOnly) {
  const Json obj = {{"a", "72000"}, {"b", 1.5},  {"c", " -3.25 "}, {"d", "abc"},
                    {"e", nullptr}, {"f", true}, {"g", "nan"},     {"h", ""}};
  EXPECT_EQ(base::number_member(obj, "a"), 72000);
  EXPECT_EQ(base::number_member(obj, "b"), 1.5);
  EXPECT_EQ(base::number_member(obj, "c"), -3.25);
  // A boolean is not taken as 1, and the text "nan" is refused although it names a floating-point
  // value. The message must contain the member's name so that the bad entry can be found.
  for (const char* bad : {"d", "e", "f", "g", "h", "missing"}) {
    try {
      base::number_member(obj, bad);
      ADD_FAILURE() << bad << " should throw";
    } catch (const base::NumberError& e) {
      EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(base::number_member_or(obj, "missing", 0), 0);
  // The fallback covers a null member as well as an absent one: "e" is present but null, and gives
  // 7.
  EXPECT_EQ(base::number_member_or(obj, "e", 7), 7);
}

// One reader of numeric text for settings, records, answers and typed entries.
TEST(Numbers, NumericTextIsOneSignAtMostThenADecimal) {
  using base::NumberSpelling;
  // The value counts only in rows spelled as a number; in the others it is a filler 0 that is not
  // compared.
  struct Case {
    const char* text;
    NumberSpelling spelling;
    double value;
  };
  // The text 1e999 is well formed but too large for a double, so it belongs with inf and nan as
  // not_finite instead of not_a_number. Blanks are accepted around the number but not inside it or
  // after the sign.
  const Case cases[] = {
      {"72000", NumberSpelling::number, 72000},
      {" 1.5 ", NumberSpelling::number, 1.5},
      {"\t-0.8\n", NumberSpelling::number, -0.8},
      {"+0.8", NumberSpelling::number, 0.8},
      {"+.5", NumberSpelling::number, 0.5},
      {"-.5", NumberSpelling::number, -0.5},
      {"5.", NumberSpelling::number, 5},
      {"1e3", NumberSpelling::number, 1000},
      {"-1.5E-2", NumberSpelling::number, -0.015},
      {"0", NumberSpelling::number, 0},
      {"+-10000", NumberSpelling::not_a_number, 0},
      {"-+10000", NumberSpelling::not_a_number, 0},
      {"++1", NumberSpelling::not_a_number, 0},
      {"--1", NumberSpelling::not_a_number, 0},
      {"+", NumberSpelling::not_a_number, 0},
      {"-", NumberSpelling::not_a_number, 0},
      {"", NumberSpelling::not_a_number, 0},
      {"   ", NumberSpelling::not_a_number, 0},
      {"+ 1", NumberSpelling::not_a_number, 0},
      {"1 000", NumberSpelling::not_a_number, 0},
      {"1,000", NumberSpelling::not_a_number, 0},
      {"0x10", NumberSpelling::not_a_number, 0},
      {"1.2.3", NumberSpelling::not_a_number, 0},
      {"1e", NumberSpelling::not_a_number, 0},
      {"abc", NumberSpelling::not_a_number, 0},
      {"12abc", NumberSpelling::not_a_number, 0},
      {"\xEF\xBC\x91", NumberSpelling::not_a_number, 0},  // a full-width one
      {"\xE2\x88\x92"
       "1",
       NumberSpelling::not_a_number, 0},  // U+2212 MINUS SIGN
      {"inf", NumberSpelling::not_finite, 0},
      {"-infinity", NumberSpelling::not_finite, 0},
      {"+nan", NumberSpelling::not_finite, 0},
      {"1e999", NumberSpelling::not_finite, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto reading = base::read_number_text(c.text);
    EXPECT_EQ(reading.spelling, c.spelling);
    // Each row also goes through to_number and is_numeric, so the three entry points cannot drift
    // apart. Both refusal spellings must make to_number throw.
    if (c.spelling == NumberSpelling::number) {
      // The comparison is exact: "-1.5E-2" must yield the very double that the literal -0.015
      // does.
      EXPECT_EQ(reading.value, c.value);
      EXPECT_EQ(base::to_number(Json(c.text), "price"), c.value);
      EXPECT_TRUE(base::is_numeric(Json(c.text)));
    } else {
      EXPECT_THROW(base::to_number(Json(c.text), "price"), base::NumberError);
      EXPECT_FALSE(base::is_numeric(Json(c.text)));
    }
  }
}

// A setting quoted in a rule's text: a number as held, numeric text as its decimal.
TEST(Numbers, HeldNumberKeepsNumbersAndReadsTextAsADecimal) {
  // Text always becomes a decimal, even when it looks whole: "1" gives "1.0", whereas the number
  // 60 stays "60". The original spelling is not kept, so "0.70" comes out as "0.7".
  const std::vector<std::pair<Json, std::string>> cases = {
      {60, "60"},     {60.0, "60.0"},  {0.8, "0.8"},     {"0.70", "0.7"}, {"1", "1.0"},
      {" 3 ", "3.0"}, {"+0.8", "0.8"}, {"-0.8", "-0.8"}, {"1e1", "10.0"}};
  for (const auto& [value, text] : cases)
    EXPECT_EQ(base::format_as_held(base::held_number(value, "x")), text) << value;
  for (const Json& bad : {Json("+-0.8"), Json("inf"), Json(nullptr), Json(true), Json::array()})
    EXPECT_THROW(base::held_number(bad, "x"), base::NumberError) << bad;
}

// The kind is checked apart from the value, because comparing with 60 would not show whether the
// result is whole or a decimal. One decimal operand is enough to make the result a decimal: 100 -
// 40.0 is held as 60.0.
TEST(Numbers, ArithmeticKeepsWholeNumbersWhole) {
  EXPECT_TRUE(base::num_sub(100, 40).is_number_integer());
  EXPECT_EQ(base::num_sub(100, 40), 60);
  const Json partial = base::num_sub(100, 40.0);
  EXPECT_TRUE(partial.is_number_float());
  EXPECT_EQ(base::format_as_held(partial), "60.0");
  EXPECT_TRUE(base::num_div(10, 5).is_number_float()) << "division always gives a decimal";
  EXPECT_EQ(base::num_mul(3, 4), 12);
  EXPECT_THROW(base::num_add("x", 1), base::NumberError);
}

}  // namespace

// Commas must leave groups of exactly three digits after the first group, and may stand only
// before the decimal point: "20,000,000" is read, while "1,0000" and "1.5,0" are refused. This is
// looser than read_number_text, which refuses every comma row in its table.
TEST(Numbers, TypedNumbersTakeThousandsSeparatorsOnlyWhereTheyGroup) {
  const std::pair<std::string_view, std::optional<double>> cases[] = {
      {"16770", 16770},        {" 16,770 ", 16770},    {"20,000,000", 20'000'000},
      {"16,770.5", 16770.5},   {"-1,250", -1250},      {"+0.5", 0.5},
      {"1e3", 1000},           {"1,5", std::nullopt},  {"1,0000", std::nullopt},
      {",100", std::nullopt},  {"100,", std::nullopt}, {"1,000,00", std::nullopt},
      {"1.5,0", std::nullopt}, {"", std::nullopt},     {"+-1", std::nullopt},
      {"inf", std::nullopt},   {"nan", std::nullopt},  {"1e999", std::nullopt},
      {"12a", std::nullopt},   {",", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(base::parse_typed_number(text), value) << text;
}

// The argument is a plain double, so the held kind is not known here: 60.0 gives "60", where
// format_as_held gives "60.0".
TEST(Numbers, PlainFormatDropsTheDecimalPointOfWholeValues) {
  const std::pair<double, std::string_view> cases[] = {
      {60.0, "60"}, {16770.0, "16770"}, {0.5, "0.5"}, {-1.25, "-1.25"}, {33.4, "33.4"}, {0, "0"}};
  for (const auto& [value, text] : cases) EXPECT_EQ(base::format_plain(value), text) << value;
}
