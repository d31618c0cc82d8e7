/*
 * Holds the fixed list of built-in chart indicators and searches it by text.
 * filter_indicator_catalog trims and lowercases the query, then keeps the entries whose name,
 * summary, key or pane description contains it. Results are pointers into the static table in
 * table order, so they need no freeing, and a row number picks the same entry as long as the query
 * is unchanged.
 */
#include "workspace_surface/indicator_catalog.hpp"

#include <string>

namespace torvelane::workspace_surface {
namespace {

using P = IndicatorPane;

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Changes A to Z alone and leaves other bytes as they are, so UTF-8 text is not damaged and the
// locale plays no part.
std::string ascii_lowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  return lowered;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_white_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_white_space(text.back()))
    text.remove_suffix(1);
  return text;
}

}  // namespace

const std::array<IndicatorCatalogEntry, INDICATOR_CATALOG_SIZE> NATIVE_INDICATOR_CATALOG{{
    {0, "Moving Average", "Period 20", "sma", P::MainOverlay, 2},
    {1, "Moving Average Exponential", "Period 20", "ema", P::MainOverlay, 3},
    {2, "EMA Ribbon", "Periods 5 - 10 - 20 - 50 - 200", "ema_ribbon", P::MainOverlay, 4},
    {3, "Weighted Moving Average", "Period 20", "wma", P::MainOverlay, 5},
    {4, "Bollinger Bands", "Period 20 - Deviation 2", "bollinger", P::MainOverlay, 6},
    {5, "Volume Weighted Average Price", "Session volume weighted price", "vwap", P::MainOverlay, 1},
    {6, "Volume", "Bar volume", "volume", P::VolumeHistogram, 0},
    {7, "Relative Strength Index", "Period 14", "rsi", P::Oscillator, 7},
    {8, "MACD", "Fast 12 - Slow 26 - Signal 9", "macd", P::Oscillator, 8},
    {9, "Stochastic", "%K 14 - %D 3", "stochastic", P::Oscillator, 9},
    {10, "Average True Range", "Period 14", "atr", P::Oscillator, 10},
}};

std::string_view indicator_pane_text(IndicatorPane pane) noexcept {
  switch (pane) {
    case P::MainOverlay:
      return "Overlay on the main chart";
    case P::VolumeHistogram:
      return "Volume histogram pane";
    case P::Oscillator:
      return "Separate oscillator pane";
  }
  return {};
}

std::vector<const IndicatorCatalogEntry*> filter_indicator_catalog(std::string_view query) {
  // A query of " EMA " becomes "ema" and finds the entries with the keys ema and ema_ribbon; a
  // blank query becomes empty and matches the whole catalog.
  const std::string needle = ascii_lowered(trimmed(query));
  std::vector<const IndicatorCatalogEntry*> matches;
  for (const IndicatorCatalogEntry& entry : NATIVE_INDICATOR_CATALOG) {
    const std::string_view texts[] = {entry.name, entry.summary, entry.key, indicator_pane_text(entry.pane)};
    for (const std::string_view text : texts) {
      if (needle.empty() || ascii_lowered(text).find(needle) != std::string::npos) {
        matches.push_back(&entry);
        // Stops at the first matching text, so an entry is listed once.
        break;
      }
    }
  }
  return matches;
}

}  // namespace torvelane::workspace_surface
