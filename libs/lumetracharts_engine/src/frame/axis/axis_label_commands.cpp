/*
 * Turns axis labels into text render commands and builds the price labels of horizontal lines such
 * as orders, positions and alerts. A line label is placed by its scale's coordinate, checked
 * against the ranges already occupied on that axis, and then appended to the context's list as a
 * filled or outlined box. The occupied ranges must therefore be complete before the first line
 * label is pushed.
 */
#include "lumetracharts_engine/axis_label_commands.hpp"

#include <cmath>

#include "lumetracharts_engine/axis_metrics.hpp"

namespace lumetracharts::engine {

void push_text_command(double pixel_ratio, const core::ChartOptions& options, const AxisLabel& label,
                       std::vector<render::RenderCommand>& commands) {
  // Filled in place: a payload the command takes from its spares keeps the
  // storage of its strings.
  render::Text& text = *commands.emplace_back(render::Text{}).get_if<render::Text>();
  text.text.assign(label.text);
  text.font_family.assign(options.layout.font_family);
  text.x = static_cast<float>(label.text_x * pixel_ratio);
  text.y = static_cast<float>(label.text_y * pixel_ratio);
  text.size = static_cast<float>(options.layout.font_size * label.font_scale * pixel_ratio);
  text.color = label.text_color;
  text.weight = label.bold ? 700 : 400;
  text.italic = 0;
  // The two encodings swap their values: a label's 1 anchors text at its right end and becomes 2,
  // and a label's 2 centers it and becomes 1.
  text.align = label.align == 1 ? 2 : label.align == 2 ? 1 : 0;
}

void push_line_price_label(LineLabelContext& context, std::uint64_t pane_index, PriceScaleKind kind,
                           double price, std::string text, std::uint32_t color, bool filled,
                           bool outline_on_collision) {
  const ChartEngine& engine = context.engine;
  if (pane_index >= engine.panes.size() || kind == PriceScaleKind::Default)
    return;
  const Pane& pane = engine.panes[pane_index];
  const core::PriceScale& scale = kind == PriceScaleKind::Right ? pane.right_scale : pane.left_scale;
  if (!scale.usable())
    return;
  const double y = scale.price_to_coordinate(price, engine.scale_base_value_by_id(pane_index, kind, 0));
  // Written as a negated range test so that a NaN coordinate is dropped along with those outside
  // the pane.
  if (!(y >= pane.top && y <= pane.top + pane.height))
    return;

  // The width has to be measured here, while the text is still owned; it is moved into the label
  // further down.
  const double box_width = context.measure.text_width(text, REGULAR_TEXT_WEIGHT) + LABEL_PADDING;
  const double box_height = context.text_height + 4.0;
  bool collides = false;
  for (const OccupiedPriceRange& range : context.occupied) {
    // Only primary ranges on the same pane and scale count. The comparisons are strict, so boxes
    // that merely touch do not collide: with y 100 and height 15 the box spans 92.5 to 107.5, and
    // a range ending at 92.5 is no collision.
    if (range.primary == 1 && range.pane == pane_index &&
        range.scale_kind == static_cast<std::uint32_t>(kind) && range.top < y + box_height / 2.0 &&
        range.bottom > y - box_height / 2.0) {
      collides = true;
      break;
    }
  }
  const bool fill_box = filled && !(outline_on_collision && collides);

  const bool left = kind == PriceScaleKind::Left;
  AxisLabel label;
  const double box_x = left ? engine.plot_left - box_width : engine.plot_left + engine.plot_width;
  if (fill_box) {
    // Colors are packed as RRGGBBAA. 0xF59E0AFF gives about 73.3 + 92.7 + 1.1 = 167, above 160, so
    // its text is black.
    const double luma = 0.299 * static_cast<double>((color >> 24) & 0xFFu) +
                        0.587 * static_cast<double>((color >> 16) & 0xFFu) +
                        0.114 * static_cast<double>((color >> 8) & 0xFFu);
    label.box = AxisLabelBox{LABEL_BOXED, box_x, y - box_height / 2.0, box_width, box_height, opaque(color)};
    label.border = AxisLabelBorder{0, 0.0, color};
    label.text_color = luma > 160.0 ? 0x000000FFu : 0xFFFFFFFFu;
  } else {
    label.box = AxisLabelBox{LABEL_BOXED, box_x,      y - box_height / 2.0,
                             box_width,   box_height, context.label_background};
    label.border = AxisLabelBorder{1, 1.0, color};
    label.text_color = color;
  }
  label.text = std::move(text);
  label.text_x = left ? engine.plot_left - LABEL_TEXT_INSET : box_x + LABEL_TEXT_INSET;
  label.text_y = y;
  label.corners = left ? std::array<std::uint8_t, 4>{1, 0, 1, 0} : std::array<std::uint8_t, 4>{0, 1, 0, 1};
  label.align = left ? 1 : 0;
  label.axis = static_cast<std::uint8_t>(LabelAxis::Price);
  context.labels.push_back(std::move(label));
}

}  // namespace lumetracharts::engine
