/*
 * Validates instruments and searches the catalog by text. A search trims and lowers the query
 * once, ranks every instrument against it, drops those without a match and sorts the rest by rank,
 * then by larger day volume, then by display name. Volumes are compared as decimal digit strings
 * and never converted to numbers, so long values lose no precision.
 */
#include "hyperliquid_market/instrument_catalog.hpp"

#include <algorithm>

#include "market_engine/text_rules.hpp"

namespace torvelane::hyperliquid_market {
namespace {

using market_engine::is_blank;
using market_engine::trim_unicode_white_space;

// Every market the builder makes carries this prefix, so matching inside it
// would make "h" or "liquid" find everything.
constexpr std::string_view kIdentityPrefix = "hyperliquid:";

// Changes only A to Z. Bytes of multi-byte UTF-8 characters pass through untouched, so letters
// outside ASCII match only in the same case.
char lower_ascii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lowers only the first argument; the query must be lowered already, or its capitals can never
// match.
bool equals_lowered(std::string_view text, std::string_view lowered_query) {
  return text.size() == lowered_query.size() &&
         std::equal(text.begin(), text.end(), lowered_query.begin(),
                    [](char a, char b) { return lower_ascii(a) == b; });
}

bool contains_lowered(std::string_view text, std::string_view lowered_query) {
  return std::search(text.begin(), text.end(), lowered_query.begin(), lowered_query.end(),
                     [](char a, char b) { return lower_ascii(a) == b; }) != text.end();
}

std::string_view identity_without_prefix(std::string_view identity) {
  // The size check comes first so that a shorter identity is returned whole.
  if (identity.size() >= kIdentityPrefix.size() &&
      equals_lowered(identity.substr(0, kIdentityPrefix.size()), kIdentityPrefix))
    identity.remove_prefix(kIdentityPrefix.size());
  return identity;
}

// Ranks 0 to 3, or 4 for no match.
std::uint8_t rank_of(const HyperliquidInstrument& instrument, std::string_view query) {
  // An empty query matches everything at one shared rank, which leaves the order to volume and
  // name.
  if (query.empty())
    return 3;
  // The full identity counts here, prefix included, so pasting a complete instrument_id still
  // finds it at the best rank.
  if (equals_lowered(instrument.wire_coin, query) || equals_lowered(instrument.display, query) ||
      equals_lowered(instrument.instrument_id, query))
    return 0;
  if (contains_lowered(instrument.display, query))
    return 1;
  if (contains_lowered(instrument.wire_coin, query) ||
      contains_lowered(identity_without_prefix(instrument.instrument_id), query))
    return 2;
  return 4;
}

// Negative when volume a is smaller than volume b.
int compare_volumes(std::string_view a, std::string_view b) {
  const auto [a_integer, a_fraction] = split_volume_digits(a);
  const auto [b_integer, b_fraction] = split_volume_digits(b);
  // Leading zeros are already gone, so more integer digits means a larger number: "1000" beats
  // "999". At equal length the text comparison below agrees with the numeric one.
  if (a_integer.size() != b_integer.size())
    return a_integer.size() < b_integer.size() ? -1 : 1;
  if (const int order = a_integer.compare(b_integer); order != 0)
    return order;
  const std::size_t digits = std::max(a_fraction.size(), b_fraction.size());
  for (std::size_t i = 0; i < digits; ++i) {
    // The shorter fraction is padded with zeros: "5" against "5.25" compares '0' with '2' and
    // comes out smaller.
    const char x = i < a_fraction.size() ? a_fraction[i] : '0';
    const char y = i < b_fraction.size() ? b_fraction[i] : '0';
    if (x != y)
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
  }
  return 0;
}

HyperliquidResult<void> check_text(std::string_view value, std::string_view field) {
  if (value.size() > MAX_INSTRUMENT_TEXT_BYTES || is_blank(value))
    return foundation::fail(field_invalid_error(field));
  return {};
}

}  // namespace

// Splits at the first point and strips zeros that carry no value: "007.250" gives "7" and "25",
// and "0.00" gives two empty parts. The parts are views into the argument, which must outlive
// them.
std::pair<std::string_view, std::string_view> split_volume_digits(std::string_view text) {
  const std::size_t point = text.find('.');
  std::string_view integer = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  // For an empty or all-zero part the search returns npos; the min turns that into the full size,
  // as removing more than the size is undefined.
  integer.remove_prefix(std::min(integer.find_first_not_of('0'), integer.size()));
  const std::size_t last = fraction.find_last_not_of('0');
  fraction = last == std::string_view::npos ? std::string_view() : fraction.substr(0, last + 1);
  return {integer, fraction};
}

HyperliquidResult<void> HyperliquidInstrument::validate() const {
  if (auto checked = check_text(instrument_id, "instrument_id"); !checked)
    return checked;
  if (auto checked = check_text(wire_coin, "wire_coin"); !checked)
    return checked;
  if (auto checked = check_text(display, "display"); !checked)
    return checked;
  if (auto checked = check_text(venue, "venue"); !checked)
    return checked;
  if (price_precision > 18 || quantity_precision > 18)
    return hyperliquid_failure(text::INSTRUMENT_PRECISION_INVALID);
  // The dex rule applies only when the market holds a BuilderMarket; other kinds skip it.
  if (const auto* builder = std::get_if<BuilderMarket>(&market);
      builder != nullptr && (builder->dex.size() > MAX_BUILDER_DEX_BYTES || is_blank(builder->dex)))
    return hyperliquid_failure(text::BUILDER_DEX_INVALID);
  return {};
}

// Sort order, best first: a lower rank wins, then a larger volume. Equal inputs must yield false
// in both directions, as the sort requires.
bool compare_catalog_matches(const CatalogMatch& a, const CatalogMatch& b) {
  if (a.rank != b.rank)
    return a.rank < b.rank;
  if (const int volume = compare_volumes(a.day_volume, b.day_volume); volume != 0)
    return volume > 0;
  return a.instrument->display < b.instrument->display;
}

std::vector<HyperliquidInstrument> HyperliquidCatalog::search(std::string_view query,
                                                              std::size_t limit) const {
  std::string normalized(trim_unicode_white_space(query));
  std::transform(normalized.begin(), normalized.end(), normalized.begin(), lower_ascii);

  std::vector<CatalogMatch> matches;
  for (const auto& [id, instrument] : instruments) {
    const std::uint8_t rank = rank_of(instrument, normalized);
    if (rank > 3)
      continue;
    const auto volume = day_volumes.find(id);
    // Matches point at the catalog's own instruments, and copies are made only for those that
    // survive the cut. A missing volume counts as "0" and sorts behind any positive one of the
    // same rank.
    matches.push_back(
        {rank, &instrument, volume == day_volumes.end() ? std::string_view("0") : volume->second});
  }
  std::stable_sort(matches.begin(), matches.end(), compare_catalog_matches);

  // A limit of 0 is treated as 1, and the result is never longer than the match list.
  const std::size_t count = std::min(std::max<std::size_t>(limit, 1), matches.size());
  std::vector<HyperliquidInstrument> found;
  found.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    found.push_back(*matches[i].instrument);
  return found;
}

}  // namespace torvelane::hyperliquid_market
