/*
 * Runs tables of decimal texts through the exact parser, the exponent rewriter and the two entry
 * points that also take quoted text, comparing each outcome with a fixed integer or error text.
 * The integer is the value times ten to the power of the scale, so 12.5 at scale 2 is 1250.
 * Exponent forms are first rewritten as plain digits, which is why the scale and precision limits
 * also apply to them. Each case carries its own trace, so a failing row names itself.
 */
#include "hyperliquid_market/decimal.hpp"

#include "market_engine/fixed_point.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <variant>

namespace torvelane::hyperliquid_market {
namespace {

// Both ends of the exact parser's range come from this value: it accepts kMax and -kMax but
// reports overflow for the int64 minimum, which only the rounding entry point can return.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// A case expects either a mantissa or one of the fixed texts.
using Expected = std::variant<std::int64_t, std::string_view>;

// One row of a parsing table: the text, the number of decimal places to keep, and the outcome. The
// views point at string literals, so they stay valid for the whole run.
struct DecimalCase {
  std::string_view text;
  std::uint32_t scale;
  Expected expected;
};

// A fatal assertion here leaves only this helper, so the caller's loop goes on to its next row. It
// still stops before the dereference or error() call below it, which needs the state just
// asserted.
void expect_result(const HyperliquidResult<std::int64_t>& result, const Expected& expected) {
  if (const auto* mantissa = std::get_if<std::int64_t>(&expected)) {
    // The streamed operand is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(result.has_value()) << result.error().text();
    EXPECT_EQ(*result, *mantissa);
  } else {
    ASSERT_FALSE(result.has_value()) << *result;
    EXPECT_EQ(result.error().text(), std::get<std::string_view>(expected));
  }
}

TEST(HyperliquidDecimal, ReadsDigitsExactlyAtTheCallersScale) {
  // Exactness wins over convenience: "1.50" at scale 1 is refused although its last digit is zero,
  // while at scale 2 it gives 150. Overflow is judged after scaling, so "9" at scale 18 fits and
  // "10" does not, and "922337203685477580.8" at scale 1 misses by one. The scale is checked
  // before the text: an empty text or "garbage" with a scale above 18 reports the scale, not the
  // text.
  const DecimalCase kCases[] = {
      {"12.5", 8, std::int64_t{1'250'000'000}},
      {"  42  ", 0, std::int64_t{42}},
      {"\xe2\x80\x83"
       "42\xc2\xa0",
       0, std::int64_t{42}},  // em space and no-break space
      {"+1", 0, std::int64_t{1}},
      {"007.50", 2, std::int64_t{750}},
      {"-0", 0, std::int64_t{0}},
      {"-0.000", 3, std::int64_t{0}},
      {"5.", 1, std::int64_t{50}},
      {".5", 1, std::int64_t{5}},
      {"-1.25", 2, std::int64_t{-125}},
      {"0.123456789012345678", 18, std::int64_t{123'456'789'012'345'678}},
      {"0.123456789012345678", 17, text::DECIMAL_PRECISION_EXCEEDS_SCALE},
      {"1.50", 1, text::DECIMAL_PRECISION_EXCEEDS_SCALE},
      {"1.50", 2, std::int64_t{150}},
      {"9223372036854775807", 0, kMax},
      {"-9223372036854775807", 0, -kMax},
      {"9223372036854775808", 0, text::DECIMAL_VALUE_OVERFLOWED},
      {"-9223372036854775808", 0, text::DECIMAL_VALUE_OVERFLOWED},
      {"9", 18, std::int64_t{9'000'000'000'000'000'000}},
      {"10", 18, text::DECIMAL_VALUE_OVERFLOWED},
      {"922337203685477580.8", 1, text::DECIMAL_VALUE_OVERFLOWED},
      // Around the widest plain text read in one pass (18 digits and a point).
      {"999999999999999999", 0, std::int64_t{999'999'999'999'999'999}},
      {"92233720368.5", 8, std::int64_t{9'223'372'036'850'000'000}},
      {"92233720369", 8, text::DECIMAL_VALUE_OVERFLOWED},
      {"1.5.0", 2, text::DECIMAL_VALUE_MALFORMED},
      {"", 0, text::DECIMAL_VALUE_EMPTY},
      {" \t\n", 4, text::DECIMAL_VALUE_EMPTY},
      {"", 19, text::DECIMAL_SCALE_UNSUPPORTED},
      {"1", 19, text::DECIMAL_SCALE_UNSUPPORTED},
      {"garbage", 4'000'000'000u, text::DECIMAL_SCALE_UNSUPPORTED},
      {"-", 2, text::DECIMAL_VALUE_MALFORMED},
      {"+", 2, text::DECIMAL_VALUE_MALFORMED},
      {".", 2, text::DECIMAL_VALUE_MALFORMED},
      {"-.", 2, text::DECIMAL_VALUE_MALFORMED},
      {"+-1", 2, text::DECIMAL_VALUE_MALFORMED},
      {"--1", 2, text::DECIMAL_VALUE_MALFORMED},
      {"1.2.3", 2, text::DECIMAL_VALUE_MALFORMED},
      {"1,5", 2, text::DECIMAL_VALUE_MALFORMED},
      {"1 5", 2, text::DECIMAL_VALUE_MALFORMED},
      {"0x10", 2, text::DECIMAL_VALUE_MALFORMED},
      {"\xd9\xa1", 2, text::DECIMAL_VALUE_MALFORMED},  // ARABIC-INDIC DIGIT ONE
      {"\"1\"", 2, text::DECIMAL_VALUE_MALFORMED},     // quotes are the entry points' to remove
      {"1.234", 2, text::DECIMAL_PRECISION_EXCEEDS_SCALE},
      // Exponent forms are rewritten first, keeping their trailing zeros.
      {"1.5e1", 0, std::int64_t{15}},
      {"1E+2", 0, std::int64_t{100}},
      {"1e36", 0, text::DECIMAL_VALUE_OVERFLOWED},
      {"1e-36", 18, text::DECIMAL_PRECISION_EXCEEDS_SCALE},
      {"1e-18", 18, std::int64_t{1}},
      {"10e-1", 0, text::DECIMAL_PRECISION_EXCEEDS_SCALE},
      {"10e-1", 1, std::int64_t{10}},
      {".5e1", 0, std::int64_t{5}},
      {"0.5e1", 0, std::int64_t{5}},
      {"-2.5E-3", 4, std::int64_t{-25}},
      {"1e37", 0, text::DECIMAL_VALUE_MALFORMED},
      {"  1e", 0, text::DECIMAL_VALUE_MALFORMED},
  };
  for (const auto& c : kCases) {
    // The same text appears at several scales, so the trace needs both to identify a row.
    SCOPED_TRACE(std::string(c.text) + " at scale " + std::to_string(c.scale));
    expect_result(parse_hyperliquid_decimal(c.text, c.scale), c.expected);
  }
}

TEST(HyperliquidDecimal, EveryScaleFromZeroToEighteenPlacesTheDigits) {
  for (std::uint32_t scale = 0; scale <= 18; ++scale) {
    SCOPED_TRACE(scale);
    // An error turns into 0 through value_or, which cannot equal the non-zero expectation. The
    // factor 7 keeps the largest product, 7 times ten to the 18th, inside int64.
    EXPECT_EQ(parse_hyperliquid_decimal("7", scale).value_or(0), 7 * market_engine::POWERS_OF_TEN[scale]);
    // Builds the smallest step the scale can hold, such as "0.001" for scale 3, which must read as
    // 1. Scale 0 is handled apart because scale - 1 would wrap around in unsigned arithmetic.
    const std::string one_unit = scale == 0 ? "1" : "0." + std::string(scale - 1, '0') + "1";
    EXPECT_EQ(parse_hyperliquid_decimal(one_unit, scale).value_or(0), 1);
    // Rounding needs one digit beyond the scale: at scale 3, "0.0019" becomes 2. Scale 18 is left
    // out because its text would have 19 fraction digits, which the rounding parser refuses as
    // malformed.
    if (scale < 18) {
      EXPECT_EQ(parse_hyperliquid_decimal_rounded(scale == 0 ? "1.9" : one_unit + "9", scale).value_or(0), 2);
    }
    // One zero too many must be refused at every scale, even though dropping it would lose
    // nothing: "0.0010" has four places at scale 3.
    const auto surplus = parse_hyperliquid_decimal(scale == 0 ? "1.0" : one_unit + "0", scale);
    // The conditional keeps error() from being called if the parse wrongly succeeds; the
    // placeholder text then fails the comparison.
    EXPECT_EQ(surplus ? std::string("a value") : surplus.error().text(),
              text::DECIMAL_PRECISION_EXCEEDS_SCALE);
  }
}

TEST(HyperliquidDecimal, RewritesExponentFormsPositionally) {
  struct Rewrite {
    std::string_view text;
    std::string_view rewritten;  // empty: malformed
  };
  // The point moves and written digits are kept: "1.50e1" gives "15.0" and "10e-1" gives "1.0", so
  // the later precision check still sees trailing zeros. Surplus leading zeros, a plus sign and
  // the sign of zero disappear. Exponents run from -36 to 36 by value, not by length, so "1e0036"
  // passes and "1e37" does not.
  constexpr Rewrite kCases[] = {
      {"1.5e2", "150"},
      {"1.25e1", "12.5"},
      {"1.50e1", "15.0"},
      {"10e-1", "1.0"},
      {"5e-1", "0.5"},
      {"0.05e1", "0.5"},
      {".5e1", "5"},
      {"-2.5E-3", "-0.0025"},
      {"+7e+0", "7"},
      {"-0.0e3", "0"},
      {"1e36", "1000000000000000000000000000000000000"},
      {"1e-36", "0.000000000000000000000000000000000001"},
      {"123e-2", "1.23"},
      {"123e-3", "0.123"},
      {"123e-5", "0.00123"},
      {"00123.4500e1", "1234.500"},
      {"1e0036", "1000000000000000000000000000000000000"},
      {"1e37", ""},
      {"1e-37", ""},
      {"1e", ""},
      {"1e+", ""},
      {"1e5.0", ""},
      {"1ee5", ""},
      {"e5", ""},
      {"-e5", ""},
      {".e5", ""},
      {"1.2.3e1", ""},
      {"1e99999999999", ""},
      {"1e 5", ""},
      {"1x2e1", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const auto result = expand_hyperliquid_exponent(c.text);
    if (c.rewritten.empty()) {
      // This assertion sits in the test body itself, so a failure ends the whole test and the
      // remaining rows are not run.
      ASSERT_FALSE(result.has_value()) << *result;
      EXPECT_EQ(result.error().text(), text::DECIMAL_VALUE_MALFORMED);
    } else {
      ASSERT_TRUE(result.has_value()) << result.error().text();
      EXPECT_EQ(*result, c.rewritten);
    }
  }
}

TEST(HyperliquidDecimal, EntryPointsUnwrapOnePairOfQuotes) {
  // Whitespace outside the quotes must go before the quotes can be recognised as the first and
  // last characters.
  for (const std::string_view raw : {"12.5", "\"12.5\"", "  \"12.5\"\n"}) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(parse_hyperliquid_decimal_text(raw, 2).value_or(0), 1250);
    EXPECT_EQ(parse_hyperliquid_decimal_rounded(raw, 2).value_or(0), 1250);
  }
  // Only one matching pair is removed, so a lone quote or a doubled pair leaves a quote behind and
  // is malformed. What is inside is trimmed again, which makes "\" 7 \"" read as 7, and nothing
  // inside counts as empty rather than malformed.
  const DecimalCase kCases[] = {
      {"\"", 2, text::DECIMAL_VALUE_MALFORMED},
      {"\"\"", 2, text::DECIMAL_VALUE_EMPTY},
      {"\" 7 \"", 0, std::int64_t{7}},
      {"\"\"1\"\"", 0, text::DECIMAL_VALUE_MALFORMED},
      {"\"1", 0, text::DECIMAL_VALUE_MALFORMED},
      {"  ", 2, text::DECIMAL_VALUE_EMPTY},
      {"\"1.234\"", 2, text::DECIMAL_PRECISION_EXCEEDS_SCALE},
      {"1", 19, text::DECIMAL_SCALE_UNSUPPORTED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    expect_result(parse_hyperliquid_decimal_text(c.text, c.scale), c.expected);
  }
}

TEST(HyperliquidDecimal, RoundingEntryPointRoundsHalfAwayFromZeroOnTheFirstDroppedDigit) {
  // Only the first dropped digit decides: "1.2349999" at scale 2 stays 123 because that digit is
  // 4. The quoted price at scale 8 drops a 9, so 349567083999999 carries up to 349567084000000.
  // Rounding can push a value over the limit, as with "92233720368547758.075", yet the negative
  // side has room for one more and reaches the int64 minimum. More than 18 fraction digits are
  // malformed at whatever scale, even when they are all zeros.
  const DecimalCase kCases[] = {
      {"1.234", 2, std::int64_t{123}},
      {"1.235", 2, std::int64_t{124}},
      {"-1.235", 2, std::int64_t{-124}},
      {"1.2349999", 2, std::int64_t{123}},
      {"0.005", 2, std::int64_t{1}},
      {"-0.005", 2, std::int64_t{-1}},
      {"2.5", 0, std::int64_t{3}},
      {"+2.4", 0, std::int64_t{2}},
      {"-0.4", 0, std::int64_t{0}},
      {".5", 0, std::int64_t{1}},
      {"5.", 1, std::int64_t{50}},
      {".5", 1, std::int64_t{5}},
      {"\"3495670.8399999999\"", 8, std::int64_t{349'567'084'000'000}},
      {"1.5e-1", 0, std::int64_t{0}},
      {"1.5e-1", 1, std::int64_t{2}},
      {"9223372036854775807.5", 0, text::DECIMAL_VALUE_OVERFLOWED},
      {"-9223372036854775807.5", 0, std::numeric_limits<std::int64_t>::min()},
      {"9223372036854775806.5", 0, kMax},
      {"92233720368547758.074", 2, kMax},
      {"92233720368547758.075", 2, text::DECIMAL_VALUE_OVERFLOWED},
      {"0.1234567890123456789", 18, text::DECIMAL_VALUE_MALFORMED},
      {"0.1234567890123456789", 0, text::DECIMAL_VALUE_MALFORMED},
      {"1.0000000000000000000", 2, text::DECIMAL_VALUE_MALFORMED},
      {"1", 19, text::DECIMAL_SCALE_UNSUPPORTED},
      {"", 19, text::DECIMAL_SCALE_UNSUPPORTED},
      {"  ", 2, text::DECIMAL_VALUE_EMPTY},
      {".", 2, text::DECIMAL_VALUE_MALFORMED},
      {"-", 2, text::DECIMAL_VALUE_MALFORMED},
      {"1.2.3", 2, text::DECIMAL_VALUE_MALFORMED},
      {"1,5", 2, text::DECIMAL_VALUE_MALFORMED},
      {"1 5", 2, text::DECIMAL_VALUE_MALFORMED},
      {"1e37", 2, text::DECIMAL_VALUE_MALFORMED},
      {"99999999999999999999.9", 0, text::DECIMAL_VALUE_OVERFLOWED},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " at scale " + std::to_string(c.scale));
    expect_result(parse_hyperliquid_decimal_rounded(c.text, c.scale), c.expected);
  }
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
