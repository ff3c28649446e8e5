/*
 * Compares the engine's quick number reading with the general reader in base, in both the values
 * they give and the errors they raise. Fixed spellings cover the edge cases and generated decimals
 * cover the ordinary ones. The remaining tests settle which texts the plain-decimal parser accepts
 * and whether a NumberMembers reader, which keeps state between records, copes with a change of
 * layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "base/numbers.hpp"
#include "base/plain_decimal.hpp"
#include "engine/number_members.hpp"

namespace {

using base::Json;

// The quick reading must give bit for bit the double that base::to_number gives.
void expect_same_number(const std::string& text) {
  const double slow = base::to_number(Json(text), "v");
  const double quick = engine::detail::_number_member(Json{{"v", text}}, "v");
  // Comparing bytes tells -0 from 0, which == would treat as equal.
  EXPECT_EQ(std::memcmp(&slow, &quick, sizeof slow), 0) << text << ": " << slow << " vs " << quick;
}

TEST(NumberReading, QuickPathAgreesWithTheOneNumberReader) {
  for (const char* text : {"0",
                           "-0",
                           "72000",
                           "2650.37",
                           "0.1",
                           "0.3",
                           "-3.25",
                           "00012",
                           "123456789012345",
                           "12345678901234.5",
                           "0.000000000000001",
                           "999999999999999",
                           "1234567890123456",
                           "9007199254740993",
                           "1e5",
                           " 5",
                           "5 ",
                           "+5",
                           "5.",
                           ".5",
                           "2650.370000000000000001"})
    expect_same_number(text);
  // The fixed seed produces the same texts on every run, so a failure can be repeated.
  std::mt19937_64 random(20260325);
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(random() % 15);
    // The number is below 10^15 and so has at most 15 digits; substr keeps the leading ones.
    std::string text = std::to_string(random() % 1000000000000000ull).substr(0, digits);
    const auto point = random() % (text.size() + 1);
    // A point at either end would give ".5" or "5.", so those draws stay whole numbers. For "7265"
    // and point 2 the text becomes "72.65".
    if (point > 0 && point < text.size()) text.insert(point, ".");
    if (random() % 4 == 0) text.insert(0, "-");
    expect_same_number(text);
  }
}

TEST(NumberReading, OnlyPlainDecimalTextTakesTheQuickPath) {
  EXPECT_EQ(base::parse_plain_decimal("72000"), 72000.0);
  EXPECT_EQ(base::parse_plain_decimal("-0.5"), -0.5);
  // Refusal is an empty result, not an error. Several of these texts, such as "5." and "1e5", also
  // appear in the agreement test above, where the quick reading must still match the general one.
  for (const char* text : {"", "-", ".", "5.", ".5", "+5", " 5", "1e5", "1,000", "0x10", "nan",
                           "1234567890123456", "--1", "1.2.3"})
    EXPECT_FALSE(base::parse_plain_decimal(text)) << text;
}

TEST(NumberReading, ErrorsNameTheMemberAsTheOneNumberReaderDoes) {
  const Json record = {{"price", "abc"}, {"volume", nullptr}};
  for (const char* key : {"price", "volume", "missing"}) {
    std::string slow, quick;
    try {
      base::number_member(record, key);
    } catch (const base::NumberError& e) {
      slow = e.what();
    }
    try {
      engine::detail::_number_member(record, key);
    } catch (const base::NumberError& e) {
      quick = e.what();
    }
    // Two empty messages would also be equal, so this first makes sure that an error was raised.
    EXPECT_FALSE(quick.empty()) << key;
    EXPECT_EQ(quick, slow);
  }
  EXPECT_THROW(engine::detail::_number_member(Json::array({1}), "price"), base::NumberError);
}

TEST(NumberReading, RecordsOfAnotherShapeAreStillReadRight) {
  // The position remembered from one record must not mislead the next.
  engine::detail::NumberMembers<2> reader({"highPrice", "volume"});
  const Json first = {{"timestamp", "t"}, {"highPrice", "10"}, {"volume", "1"}};
  // Here highPrice moves from position 1 to 2 and volume from 2 to 0, so neither is where the
  // first record had it.
  const Json reordered = {{"volume", "2"}, {"lowPrice", "5"}, {"highPrice", "20"}};
  const Json shorter = {{"highPrice", "30"}, {"volume", 3}};
  // Values come back in the order of the keys given to the constructor, whatever the order in the
  // record.
  EXPECT_EQ(reader.read(first), (std::array<double, 2>{10, 1}));
  EXPECT_EQ(reader.read(reordered), (std::array<double, 2>{20, 2}));
  EXPECT_EQ(reader.read(shorter), (std::array<double, 2>{30, 3}));
  EXPECT_EQ(reader.read(first), (std::array<double, 2>{10, 1}));
  EXPECT_THROW(reader.read(Json{{"highPrice", "1"}}), base::NumberError);
}

}  // namespace
