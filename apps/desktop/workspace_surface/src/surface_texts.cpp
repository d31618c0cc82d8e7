/*
 * Supplies the short texts of the surface: provider names, cadence labels, scaled prices and chart
 * notices. The notice code walks UTF-8 by code point, treating a broken sequence as a single-byte
 * character, so trimming and cutting also work on malformed input.
 */
#include "workspace_surface/surface_texts.hpp"

#include <array>
#include <charconv>

namespace torvelane::workspace_surface {
namespace {

constexpr std::array<std::string_view, 15> CADENCE_SHORT_LABELS{
    "100t", "1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h", "8h", "12h", "1D", "3D", "1W", "1M"};
constexpr std::uint32_t MAX_PRICE_SCALE = 18;
constexpr std::size_t NOTICE_DETAIL_CHARACTERS = 160;

// Length of the UTF-8 sequence a lead byte starts; 1 for a stray byte, so
// that a walk always moves on.
std::size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  // Lead bytes above 0xF4 also arrive here and count as stray, like the continuation bytes and
  // 0xC0 or 0xC1 further down.
  if (lead >= 0xE0)
    return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2)
    return 2;
  return 1;
}

// The code point at `i` (U+FFFD for a broken sequence) and its length.
std::pair<char32_t, std::size_t> decode(std::string_view s, std::size_t i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  std::size_t length = sequence_length(lead);
  if (length == 1)
    return {lead < 0x80 ? lead : 0xFFFD, 1};
  // A sequence cut off by the end of the text uses up one byte, so the walk never passes the end.
  if (i + length > s.size())
    return {0xFFFD, 1};
  // The shift strips the length marker from the lead byte. For E2 80 A6 the mask is 0x0F, which
  // leaves 2; the two following bytes add six bits each and give U+2026.
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    if ((next & 0xC0) != 0x80)
      return {0xFFFD, 1};
    cp = (cp << 6) | (next & 0x3F);
  }
  return {cp, length};
}

bool unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Returns a view into s, so it lives no longer than the text it was given.
std::string_view trim_unicode(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    auto [cp, length] = decode(s, start);
    if (!unicode_white_space(cp))
      break;
    start += length;
  }
  std::size_t end = s.size();
  while (end > start) {
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80)
      --begin;
    auto [cp, length] = decode(s, begin);
    // Going backwards, the sequence found must end exactly at end. If stray continuation bytes
    // follow it, trimming stops there.
    if (begin + length != end || !unicode_white_space(cp))
      break;
    end = begin;
  }
  return s.substr(start, end - start);
}

char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string_view provider_label(std::uint8_t provider) noexcept {
  return provider == 1 ? "Hyperliquid" : "Rithmic";
}

std::string_view provider_key(std::uint8_t provider) noexcept {
  return provider == 1 ? "hyperliquid" : "rithmic";
}

// An unknown code falls back to "1m".
std::string_view cadence_short_label(std::uint8_t cadence) noexcept {
  return cadence < CADENCE_SHORT_LABELS.size() ? CADENCE_SHORT_LABELS[cadence] : CADENCE_SHORT_LABELS[1];
}

// Writes an integer with scale implied decimals, keeping trailing zeros: 1234550 at scale 2 gives
// "12345.50".
std::string format_scaled_decimal(std::int64_t value, std::uint32_t scale) {
  if (scale > MAX_PRICE_SCALE)
    scale = MAX_PRICE_SCALE;
  // The magnitude in unsigned arithmetic, so that the smallest value has one.
  const std::uint64_t magnitude =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  // A 64-bit magnitude has at most 20 digits, so the conversion cannot run out of room and its
  // error can be ignored.
  std::array<char, 24> digits{};
  auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), magnitude);
  (void)error;
  std::string_view text(digits.data(), static_cast<std::size_t>(end - digits.data()));
  std::string out;
  if (value < 0)
    out += '-';
  if (scale == 0) {
    out += text;
    return out;
  }
  // With no digit left for the whole part, zeros fill the gap: -5 at scale 3 becomes "-0.005".
  if (text.size() <= scale) {
    out += "0.";
    out.append(scale - text.size(), '0');
    out += text;
    return out;
  }
  out += text.substr(0, text.size() - scale);
  out += '.';
  out += text.substr(text.size() - scale);
  return out;
}

// Yields nothing when the message is blank or merely repeats the title, ignoring ASCII case, so a
// notice does not say the same thing twice.
std::optional<std::string> chart_notice_detail(std::string_view message, std::string_view title) {
  const std::string_view trimmed = trim_unicode(message);
  if (trimmed.empty())
    return std::nullopt;
  if (trimmed.size() == title.size()) {
    bool same = true;
    for (std::size_t i = 0; i < trimmed.size() && same; ++i)
      same = ascii_lower(trimmed[i]) == ascii_lower(title[i]);
    if (same)
      return std::nullopt;
  }
  std::size_t taken = 0;
  std::size_t characters = 0;
  // Counts code points, not bytes, so the cut never splits a character. A text of exactly 160
  // stays whole; one of 161 keeps 160 and gains an ellipsis.
  while (taken < trimmed.size() && characters < NOTICE_DETAIL_CHARACTERS) {
    taken += decode(trimmed, taken).second;
    ++characters;
  }
  std::string detail(trimmed.substr(0, taken));
  if (taken < trimmed.size())
    detail += "\u2026";
  return detail;
}

}  // namespace torvelane::workspace_surface
