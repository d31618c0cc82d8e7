/*
 * Converts decimal text to a 64-bit integer scaled by a power of ten, so that "1.25" at scale 4
 * becomes 12500. Short plain numbers take a fast path in the exact reading; other text is trimmed,
 * has any exponent written out, is split into sign, integer and fraction, and is then accumulated
 * with overflow checks. The exact entry points refuse more fraction digits than the scale holds,
 * while the rounding one rounds halves away from zero. The split parts are views, so the text they
 * came from must outlive them.
 */
#include "hyperliquid_market/decimal.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include "market_engine/fixed_point.hpp"
#include "market_engine/text_rules.hpp"

namespace torvelane::hyperliquid_market {
namespace {

using market_engine::MAX_DECIMAL_SCALE;
using market_engine::POWERS_OF_TEN;
using market_engine::trim_unicode_white_space;

// The exponent form allows only this much shift, so a rewritten text stays
// within a few dozen bytes of its source.
constexpr std::int64_t kMaxExponent = 36;

// Views into the text that was split. Either part may be empty, but split_parts never returns both
// empty.
struct DecimalParts {
  bool negative = false;
  std::string_view integer;
  std::string_view fraction;
};

// True for empty text, which is what lets ".5" and "5." through; split_parts refuses the case of
// no digits at all itself.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One optional sign, then digits with at most one point and at least one digit.
std::optional<DecimalParts> split_parts(std::string_view text) {
  DecimalParts parts;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    parts.negative = text.front() == '-';
    text.remove_prefix(1);
  }
  const std::size_t point = text.find('.');
  // Without a point this takes the whole text. A second point ends up in the fraction, where the
  // digit check refuses it.
  parts.integer = text.substr(0, point);
  parts.fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (parts.integer.empty() && parts.fraction.empty())
    return std::nullopt;
  if (!all_digits(parts.integer) || !all_digits(parts.fraction))
    return std::nullopt;
  return parts;
}

// The magnitude of integer digits followed by fraction digits, widened to
// `scale`, with the sign applied last.
HyperliquidResult<std::int64_t> accumulate(const DecimalParts& parts, std::uint32_t scale) {
  // Counts digits, not value: "1.500" at scale 2 is refused although its last zero adds nothing.
  // It also keeps the index into the table of powers below from going negative.
  if (parts.fraction.size() > scale)
    return hyperliquid_failure(text::DECIMAL_PRECISION_EXCEEDS_SCALE);
  std::int64_t mantissa = 0;
  for (const std::string_view digits : {parts.integer, parts.fraction}) {
    for (const char c : digits) {
      if (__builtin_mul_overflow(mantissa, 10, &mantissa) ||
          __builtin_add_overflow(mantissa, static_cast<std::int64_t>(c - '0'), &mantissa))
        return hyperliquid_failure(text::DECIMAL_VALUE_OVERFLOWED);
    }
  }
  // "1.5" at scale 4 has mantissa 15 and one fraction digit, so it is multiplied by 10^3 to give
  // 15000.
  if (__builtin_mul_overflow(mantissa, POWERS_OF_TEN[scale - parts.fraction.size()], &mantissa))
    return hyperliquid_failure(text::DECIMAL_VALUE_OVERFLOWED);
  // The magnitude is built as a positive number, so negating it cannot overflow; the price is that
  // the lowest 64-bit value is reported as an overflow.
  return parts.negative ? -mantissa : mantissa;
}

// The text every price and size of the service has: at most 18 ASCII digits
// with at most one point, nothing else. Its value when that text fits the
// scale without overflow; nullopt sends any other text (and every error) to
// the full reading, which gives the same value for what this accepts.
std::optional<std::int64_t> plain_decimal(std::string_view text, std::uint32_t scale) {
  // At most 18 characters keep the mantissa below 10^18, so the loop can do without overflow
  // checks; only the widening at the end needs one.
  if (text.empty() || text.size() > 18)
    return std::nullopt;
  std::int64_t mantissa = 0;
  std::size_t digits = 0;
  std::size_t fraction = 0;
  bool point = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9') {
      mantissa = mantissa * 10 + (c - '0');
      ++digits;
      fraction += point ? 1 : 0;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      return std::nullopt;
    }
  }
  // The fraction is compared with the scale before their difference is used as an index. A lone
  // point has no digits and goes to the full reading, which refuses it.
  if (digits == 0 || fraction > scale ||
      __builtin_mul_overflow(mantissa, POWERS_OF_TEN[scale - fraction], &mantissa))
    return std::nullopt;
  return mantissa;
}

bool has_exponent(std::string_view text) {
  return text.find_first_of("eE") != std::string_view::npos;
}

std::string_view unwrap_raw(std::string_view raw) {
  raw = trim_unicode_white_space(raw);
  // Removes one pair of quotes at most. The length test keeps a lone quote from being taken for
  // both ends.
  if (raw.size() > 1 && raw.front() == '"' && raw.back() == '"')
    raw = raw.substr(1, raw.size() - 2);
  return raw;
}

// The text steps of the exponent rewrite.
std::size_t leading_zeros(std::string_view digits) {
  // For text of zeros only this gives the full length, which the exponent rewrite uses to
  // recognise the value zero.
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? digits.size() : first;
}

void append_zero_run(std::string& out, std::size_t count) {
  out.append(count, '0');
}

}  // namespace

// Rewrites the number without an exponent by moving the point through its digits: "1.25e3" becomes
// "1250" and "1.25e-3" becomes "0.00125". Text without an exponent letter is a failure here, so
// callers test for one first.
HyperliquidResult<std::string> expand_hyperliquid_exponent(std::string_view text) {
  const std::size_t letter = text.find_first_of("eE");
  if (letter == std::string_view::npos)
    return hyperliquid_failure(text::DECIMAL_VALUE_MALFORMED);
  const std::string_view mantissa_text = text.substr(0, letter);
  std::string_view exponent_text = text.substr(letter + 1);

  bool exponent_negative = false;
  if (!exponent_text.empty() && (exponent_text.front() == '-' || exponent_text.front() == '+')) {
    exponent_negative = exponent_text.front() == '-';
    exponent_text.remove_prefix(1);
  }
  if (exponent_text.empty() || !all_digits(exponent_text))
    return hyperliquid_failure(text::DECIMAL_VALUE_MALFORMED);
  // Accumulated with a cap: any value past the 32-bit range is malformed
  // anyway, and so is any magnitude above the allowed shift.
  std::int64_t exponent = 0;
  for (const char c : exponent_text) {
    exponent = exponent * 10 + (c - '0');
    if (exponent > kMaxExponent)
      return hyperliquid_failure(text::DECIMAL_VALUE_MALFORMED);
  }
  if (exponent_negative)
    exponent = -exponent;

  const auto parts = split_parts(mantissa_text);
  if (!parts)
    return hyperliquid_failure(text::DECIMAL_VALUE_MALFORMED);
  // Stands in for a missing integer part, so ".5e1" has digits "05" and comes out as "5".
  const std::string_view integer = parts->integer.empty() ? std::string_view("0") : parts->integer;
  std::string digits;
  digits.reserve(integer.size() + parts->fraction.size());
  digits.append(integer);
  digits.append(parts->fraction);
  const std::size_t zeros = leading_zeros(digits);
  // Zero stays zero under any shift, and its sign is dropped: "-0e5" gives "0".
  if (zeros == digits.size())
    return std::string("0");
  const std::string_view significant = std::string_view(digits).substr(zeros);
  const auto length = static_cast<std::int64_t>(significant.size());
  // Where the point falls, counted from the first significant digit. "1.25e-3" gives 1 - 3 - 0 =
  // -2, meaning two zeros between the point and the digits.
  const std::int64_t point =
      static_cast<std::int64_t>(integer.size()) + exponent - static_cast<std::int64_t>(zeros);

  std::string out;
  out.reserve(significant.size() + static_cast<std::size_t>(kMaxExponent) + 4);
  if (parts->negative)
    out.push_back('-');
  // Three cases: the point falls inside the digits ("1.25e1" gives "12.5"), at or after their end,
  // where zeros are appended, or before them, where zeros follow "0.".
  if (point > 0 && point < length) {
    out.append(significant.substr(0, static_cast<std::size_t>(point)));
    out.push_back('.');
    out.append(significant.substr(static_cast<std::size_t>(point)));
  } else if (point >= length) {
    out.append(significant);
    append_zero_run(out, static_cast<std::size_t>(point - length));
  } else {
    out.append("0.");
    append_zero_run(out, static_cast<std::size_t>(-point));
    out.append(significant);
  }
  return out;
}

HyperliquidResult<std::int64_t> parse_hyperliquid_decimal(std::string_view text, std::uint32_t scale) {
  // Must come first, since the fast path uses the scale to index the table of powers.
  if (scale > MAX_DECIMAL_SCALE)
    return hyperliquid_failure(text::DECIMAL_SCALE_UNSUPPORTED);
  if (const auto plain = plain_decimal(text, scale))
    return *plain;
  text = trim_unicode_white_space(text);
  if (text.empty())
    return hyperliquid_failure(text::DECIMAL_VALUE_EMPTY);
  // Declared outside the branch because text, and later the split parts, point into it.
  std::string expanded;
  if (has_exponent(text)) {
    auto rewritten = expand_hyperliquid_exponent(text);
    if (!rewritten)
      return foundation::fail(std::move(rewritten).error());
    expanded = std::move(rewritten).value();
    if (expanded.empty())
      return hyperliquid_failure(text::DECIMAL_VALUE_MALFORMED);
    text = expanded;
  }
  const auto parts = split_parts(text);
  if (!parts)
    return hyperliquid_failure(text::DECIMAL_VALUE_MALFORMED);
  return accumulate(*parts, scale);
}

HyperliquidResult<std::int64_t> parse_hyperliquid_decimal_text(std::string_view raw, std::uint32_t scale) {
  return parse_hyperliquid_decimal(unwrap_raw(raw), scale);
}

HyperliquidResult<std::int64_t> parse_hyperliquid_decimal_rounded(std::string_view raw, std::uint32_t scale) {
  std::string_view text = unwrap_raw(raw);
  if (scale > MAX_DECIMAL_SCALE)
    return hyperliquid_failure(text::DECIMAL_SCALE_UNSUPPORTED);
  text = trim_unicode_white_space(text);
  if (text.empty())
    return hyperliquid_failure(text::DECIMAL_VALUE_EMPTY);
  std::string expanded;
  if (has_exponent(text)) {
    auto rewritten = expand_hyperliquid_exponent(text);
    if (!rewritten)
      return foundation::fail(std::move(rewritten).error());
    expanded = std::move(rewritten).value();
    text = expanded;
  }
  auto parts = split_parts(text);
  // The fraction is limited even though it will be rounded; after an exponent rewrite the
  // written-out digits are what counts.
  if (!parts || parts->fraction.size() > MAX_DECIMAL_SCALE)
    return hyperliquid_failure(text::DECIMAL_VALUE_MALFORMED);
  // Nothing to drop, so the exact reading applies, and there is certain to be a digit at position
  // scale below.
  if (parts->fraction.size() <= scale)
    return accumulate(*parts, scale);

  // Read the value cut to the scale, then let the first dropped digit decide.
  const char dropped = parts->fraction[scale];
  // Only the first dropped digit counts. At scale 2, "1.2349" is cut to 123 and stays there
  // because of the 4, while "1.235" goes up to 124.
  parts->fraction = parts->fraction.substr(0, scale);
  auto mantissa = accumulate(*parts, scale);
  if (!mantissa || dropped < '5')
    return mantissa;
  std::int64_t rounded = 0;
  // The step goes away from zero, so "-1.235" gives -124. The sign comes from the text and not
  // from the mantissa, because "-0.005" at scale 2 is cut to 0 and must still become -1.
  if (parts->negative ? __builtin_sub_overflow(*mantissa, 1, &rounded)
                      : __builtin_add_overflow(*mantissa, 1, &rounded))
    return hyperliquid_failure(text::DECIMAL_VALUE_OVERFLOWED);
  return rounded;
}

}  // namespace torvelane::hyperliquid_market
