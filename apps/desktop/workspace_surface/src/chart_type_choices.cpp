/*
 * Turns a chart type's numeric code into the label and icon shown for it, both read from one
 * constant table. The code is the position in that table, so moving an entry changes the meaning
 * of the codes after it.
 */
#include "workspace_surface/chart_type_choices.hpp"

#include <array>

namespace torvelane::workspace_surface {
namespace {

struct ChartTypeChoice {
  std::string_view label;
  ui_assets::SeriesIcon glyph;
};

// The heikin-ashi glyph is not offered: no chart type draws it.
constexpr std::array<ChartTypeChoice, CHART_TYPE_COUNT> CHART_TYPES{{
    {"Candles", ui_assets::SeriesIcon::Candlestick},
    {"Bars", ui_assets::SeriesIcon::OhlcBar},
    {"Line", ui_assets::SeriesIcon::Line},
    {"Area", ui_assets::SeriesIcon::Area},
    {"Baseline", ui_assets::SeriesIcon::Line},
    {"Brushable area", ui_assets::SeriesIcon::BrushableArea},
}};

}  // namespace

std::string_view chart_type_label(std::uint8_t code) noexcept {
  return code < CHART_TYPES.size() ? CHART_TYPES[code].label : std::string_view{};
}

ui_assets::SeriesIcon chart_type_icon(std::uint8_t code) noexcept {
  // An unknown code falls back to the first entry's candlestick glyph, while its label stays
  // empty.
  return code < CHART_TYPES.size() ? CHART_TYPES[code].glyph : CHART_TYPES[0].glyph;
}

}  // namespace torvelane::workspace_surface
