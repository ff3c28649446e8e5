#pragma once
// Numbers as the system reads, computes and prints them. Whether a value is a
// whole number or a decimal is visible behaviour ("60" versus "60.0"), so such
// values stay JSON numbers and go through these helpers.
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace base {

// A value that should be a number (or numeric text) and is not.
class NumberError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// How a text reads as a number. Numeric text, once the blanks around it are
// trimmed, is one optional sign ('+' or '-'), digits with an optional decimal
// point and an optional exponent ("72000", "-1.5", "+.5", "1e3"). Anything
// else ("+-1", "--1", "1,000", "0x10", "") is not a number; "inf", "nan" and
// values beyond the range of a double are numbers that are not finite.
enum class NumberSpelling { number, not_a_number, not_finite };
struct NumberReading {
  NumberSpelling spelling = NumberSpelling::not_a_number;
  double value = 0;  // when `spelling` is number
};
// The one reader of numeric text: settings, records, answers and typed entries.
NumberReading read_number_text(std::string_view text);

// A JSON number or numeric text ("72000", " 1.5 ") as a double. Throws
// NumberError naming `what` for anything else, non-finite text included.
double to_number(const Json& value, std::string_view what);

// Member `key` of `object` read with to_number; a missing member throws too.
double number_member(const Json& object, std::string_view key);

// Like number_member, but a missing or null member gives `fallback`.
double number_member_or(const Json& object, std::string_view key, double fallback);

// True for a JSON number or for text that to_number accepts.
bool is_numeric(const Json& value);

// Arithmetic that keeps whole numbers whole: integer op integer stays an
// integer for + - *; anything with a decimal, and every division, gives a decimal.
// Numeric text is read as a decimal. Throws NumberError for non-numbers.
Json num_add(const Json& a, const Json& b);
Json num_sub(const Json& a, const Json& b);
Json num_mul(const Json& a, const Json& b);
Json num_div(const Json& a, const Json& b);

// A number "as held": an integer plainly, a decimal in its shortest round-trip
// form with at least one digit after the point (60.0, 0.1, 1e-05, 1e+16).
std::string format_as_held(const Json& value);
std::string format_double(double value);

// A number for a table cell or an entry: shortest round-trip digits, a whole
// value without a decimal point (60, 16770, 0.5, -1.25). Every cell of a column
// goes through it, so "60" never stands beside "60.0".
std::string format_plain(double value);

// What a user types for a number: blanks around it, a sign, a decimal point,
// and thousands separators where they group the whole part by three
// ("20,000,000", "16,770.5"). Absent for anything else, a misplaced comma
// ("1,5"), an infinity and NaN included.
std::optional<double> parse_typed_number(std::string_view text);

// A whole number as formatted output rounds it (an exact half to even):
// 2.5 -> "2", 3.5 -> "4", -0.4 -> "-0".
std::string format_whole(double value);

// `value` rounded to a whole number, an exact half to the even neighbour:
// 29.5 -> 30, 28.5 -> 28.
long long round_half_even(double value);

// to_number that also refuses infinities and NaN held as JSON numbers.
double finite_number(const Json& value, std::string_view what);

// `value` as a finite JSON number as it is held: a number unchanged (whole or
// decimal), numeric text as the decimal it spells. Throws NumberError naming
// `what` otherwise. A setting quoted in a text goes through here and then
// format_as_held, so "0.70" held as text reads "0.7" in every rule's text.
Json held_number(const Json& value, std::string_view what);

// Thousands separators, no decimals, an exact half rounded to even: 1234567.5 -> "1,234,568".
std::string format_thousands(double value);

// Signed percentage with two decimals: "+1.50%", "-0.46%"; "-" for no value.
std::string _fmt_pct(std::optional<double> value);

}  // namespace base
