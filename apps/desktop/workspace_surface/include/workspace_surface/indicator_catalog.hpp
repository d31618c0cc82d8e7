// The native indicators the indicator selector offers, in catalog order, and
// the filter the selector's search text applies to them. A catalog kind is
// the entry's position (0 "Moving Average" ... 10 "Average True Range"); the
// code the chart view adds an indicator by is a different numbering (0 is
// volume there) and is carried in each entry.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace torvelane::workspace_surface {

inline constexpr std::size_t INDICATOR_CATALOG_SIZE = 11;

enum class IndicatorPane : std::uint8_t { MainOverlay = 0, VolumeHistogram = 1, Oscillator = 2 };

struct IndicatorCatalogEntry {
  std::uint8_t kind;  // the catalog position
  std::string_view name;
  std::string_view summary;
  std::string_view key;
  IndicatorPane pane;
  std::uint8_t chart_view_kind;  // what LumetraChartView::add_indicator takes
};

extern const std::array<IndicatorCatalogEntry, INDICATOR_CATALOG_SIZE> NATIVE_INDICATOR_CATALOG;

// "Overlay on the main chart", "Volume histogram pane", "Separate oscillator pane".
std::string_view indicator_pane_text(IndicatorPane pane) noexcept;

// The entries, in catalog order, whose name, summary, key or pane text holds
// the query (trimmed of white space, A to Z lowered; nothing else folded) as
// a substring after A to Z are lowered in them too. An empty query matches
// every entry.
std::vector<const IndicatorCatalogEntry*> filter_indicator_catalog(std::string_view query);

}  // namespace torvelane::workspace_surface
