// The records of everything drawn on the axes and between the panes: label
// boxes and texts, filled bands, tick marks, the last-value stacks of the
// series with the price ranges they occupy, and the alert button's icon. Plain
// values in logical pixels of host coordinates with packed 0xRRGGBBAA colours;
// each record owns its texts and lists, and an icon shares its pixel buffer.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lumetracharts_render/render_command.hpp"

namespace lumetracharts::engine {

// A filled rectangle.
struct AxisBand {
  double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
  std::uint32_t color = 0;
  friend bool operator==(const AxisBand&, const AxisBand&) = default;
};

// A short mark drawn from x towards the outside of its axis.
struct PriceAxisTick {
  double y = 0.0;
  double x = 0.0;
  std::uint8_t left_side = 0;
  friend bool operator==(const PriceAxisTick&, const PriceAxisTick&) = default;
};

inline constexpr std::uint64_t LABEL_TEXT_ONLY = 0;
inline constexpr std::uint64_t LABEL_BOXED = 1;

// With tag LABEL_TEXT_ONLY the rest is not read.
struct AxisLabelBox {
  std::uint64_t tag = LABEL_TEXT_ONLY;
  double x = 0.0, y = 0.0, width = 0.0, height = 0.0;
  std::uint32_t fill = 0;
  friend bool operator==(const AxisLabelBox&, const AxisLabelBox&) = default;
};

// Tag 0 none, 1 present.
struct AxisLabelBorder {
  std::uint64_t tag = 0;
  double width = 0.0;
  std::uint32_t color = 0;
  friend bool operator==(const AxisLabelBorder&, const AxisLabelBorder&) = default;
};

// Text sizes as multiples of the layout font size.
inline constexpr double AXIS_LABEL_FONT_SCALE = 11.0 / 12.0;
inline constexpr double COUNTDOWN_FONT_SCALE = 10.0 / 12.0;

enum class LabelAxis : std::uint8_t { Time = 0, Price = 1, CrosshairTime = 2 };

struct AxisLabel {
  AxisLabelBox box;
  AxisLabelBorder border;
  std::string text;
  // Boxed labels of one group that follow each other form one last-value stack.
  std::optional<std::uint32_t> group;
  // The text's left end for align 0, right end for 1, centre for 2.
  double text_x = 0.0;
  double text_y = 0.0;
  double font_scale = AXIS_LABEL_FONT_SCALE;
  // Added to the measured text when axis widths are computed.
  double extra_width = 0.0;
  // Top-left, top-right, bottom-left, bottom-right; 1 rounds that corner.
  std::array<std::uint8_t, 4> corners{};
  std::uint32_t text_color = 0;
  std::uint8_t bold = 0;
  // 0 left-aligned (right price axis), 1 right-aligned (left axis), 2 centred.
  std::uint8_t align = 0;
  std::uint8_t axis = static_cast<std::uint8_t>(LabelAxis::Price);
  friend bool operator==(const AxisLabel&, const AxisLabel&) = default;
};

// One stack of last-value boxes (price, title, countdown) of one series, or
// one Bid or Ask marker, on one price scale.
struct PriceLabelStackEntry {
  std::optional<std::string> price_text;
  std::optional<std::string> title;
  std::optional<std::string> countdown;
  // Vertical centre and height of the whole stack.
  double y = 0.0;
  double height = 0.0;
  // 0 without a price text.
  double price_height = 0.0;
  // The series id; Bid and Ask markers use bid_ask_stack_id.
  std::uint32_t id = 0;
  // Alpha forced to 0xFF.
  std::uint32_t color = 0;
  // 1: the entry takes part in overlap resolution.
  std::uint8_t align_labels = 0;
  // 1: the first visible series of its scale.
  std::uint8_t primary = 0;
  std::uint8_t outlined = 0;
  std::uint8_t hovered = 0;
  friend bool operator==(const PriceLabelStackEntry&, const PriceLabelStackEntry&) = default;
};

// 0x40000000 + 4 x series id + 1 (Bid) or + 2 (Ask), wrapping in 32 bits.
constexpr std::uint32_t bid_ask_stack_id(std::uint32_t series, bool ask) noexcept {
  return 0x40000000u + 4u * series + (ask ? 2u : 1u);
}

// The entries of one price scale (kind 0 right, 1 left, 3 overlay).
struct PriceLabelStackGroup {
  std::uint32_t scale_kind = 0;
  std::uint32_t overlay_id = 0;
  std::uint64_t pane = 0;
  std::vector<PriceLabelStackEntry> entries;
  friend bool operator==(const PriceLabelStackGroup&, const PriceLabelStackGroup&) = default;
};

// Where a stack ended up after overlap resolution; trading labels avoid it.
struct OccupiedPriceRange {
  std::uint32_t scale_kind = 0;
  std::uint32_t overlay_id = 0;
  std::uint64_t pane = 0;
  double top = 0.0;
  double bottom = 0.0;
  std::uint8_t primary = 0;
  friend bool operator==(const OccupiedPriceRange&, const OccupiedPriceRange&) = default;
};

// The alert button's icon: a square mask of `side` device pixels drawn at
// (x, y) with the given logical size.
struct AlertButtonIcon {
  render::PixelBuffer pixels;
  std::uint32_t side = 0;
  double x = 0.0, y = 0.0, size = 0.0;
  friend bool operator==(const AlertButtonIcon&, const AlertButtonIcon&) = default;
};

struct AxesFrame {
  // The pane divider under the pointer when the frame was built.
  std::optional<std::uint64_t> hovered_divider;
  std::vector<AxisBand> bands;
  // In drawing order: later labels cover earlier ones.
  std::vector<AxisLabel> labels;
  // The y of each boundary between neighbouring panes.
  std::vector<double> pane_separators;
  std::vector<PriceAxisTick> price_ticks;
  // The x of each time-axis tick mark.
  std::vector<double> time_ticks;
  std::optional<AlertButtonIcon> alert_button;
  friend bool operator==(const AxesFrame&, const AxesFrame&) = default;
};

inline void push_frame_label(std::vector<AxisLabel>& labels, AxisLabel label) {
  labels.push_back(std::move(label));
}

}  // namespace lumetracharts::engine
