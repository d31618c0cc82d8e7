/*
 * Builds the label parts of a frame: the strip and text position of an axis label, short count
 * text, a centred text command, and a badge made of a filled box with text on it. The functions
 * keep no state between calls. The two push functions append to a layer or list owned by the
 * caller, so the order of calls is the order of the commands.
 */
#include "lumetracharts_engine/frame_labels.hpp"

#include <charconv>
#include <cmath>
#include <utility>

namespace lumetracharts::engine {

namespace {

constexpr float BADGE_FONT_SIZE = 24.0f;
constexpr std::string_view BADGE_FONT_FAMILY = "Arial";

// Moves each of the three upper bytes 45 percent of the way to 255 and keeps the lowest byte. A
// channel of 100 becomes round(155 * 0.45 + 100), which is 170.
std::uint32_t lighten_45(std::uint32_t color) {
  std::uint32_t out = color & 0xFFu;
  for (int shift = 8; shift <= 24; shift += 8) {
    const double channel = static_cast<double>((color >> shift) & 0xFFu);
    const double lifted = std::round((255.0 - channel) * 0.45 + channel);
    out |= static_cast<std::uint32_t>(std::fmin(std::fmax(lifted, 0.0), 255.0)) << shift;
  }
  return out;
}

std::string fixed(double value, int decimals) {
  // The largest double has 309 digits before the point, so a sign, the point and the single
  // decimal that callers ask for at most still fit in 400 bytes.
  char buffer[400];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

// Counts characters rather than bytes by skipping UTF-8 continuation bytes, whose top two bits are
// 10.
std::size_t utf8_lead_bytes(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) {
      ++count;
    }
  }
  return count;
}

}  // namespace

AxisLabel axis_label_box(double x, double y, double axis_width, double strip_height, std::uint32_t color,
                         bool far_edge, std::uint8_t align) {
  AxisLabel label;
  label.box.tag = LABEL_BOXED;
  // At the far edge the strip ends at x + axis_width, otherwise it starts at x. The text position
  // below takes the same x.
  label.box.x = far_edge ? x + axis_width - 3.0 : x;
  label.box.y = y;
  label.box.width = 3.0;
  label.box.height = strip_height;
  label.box.fill = lighten_45(color);
  label.text_x = label.box.x;
  label.text_y = y + strip_height / 2.0;
  label.font_scale = AXIS_LABEL_FONT_SCALE;
  label.text_color = color;
  label.align = align;
  label.axis = static_cast<std::uint8_t>(LabelAxis::Price);
  return label;
}

// The unit depends on the magnitude while the division keeps the sign, so -2500 gives -2.5K.
std::string format_compact_count(double value) {
  const double magnitude = std::fabs(value);
  if (magnitude >= 1'000'000.0) {
    return fixed(value / 1'000'000.0, 1) + "M";
  }
  if (magnitude >= 1'000.0) {
    return fixed(value / 1'000.0, 1) + "K";
  }
  // The tolerance absorbs floating-point error, so a whole 42 prints without a decimal and 42.5
  // keeps one.
  return fixed(value, std::fabs(value - std::trunc(value)) < 1e-9 ? 0 : 1);
}

void frame_push_text(render::CommandLayer& layer, float x, float y, std::string text, const TextStyle& style,
                     std::uint32_t color, bool bold) {
  render::Text command;
  command.text = std::move(text);
  command.font_family = style.font_family;
  command.x = x;
  command.y = y;
  command.color = color;
  command.size = style.font_size;
  command.weight = bold ? 700 : 500;
  command.align = static_cast<std::uint8_t>(render::TextAlign::Center);
  layer.emplace_back(std::move(command));
}

void frame_push_badge(const TextMeasurer& measurer, float x, float y, std::string_view text,
                      bool left_of_anchor, double scale_factor, std::uint32_t box_color,
                      std::uint32_t text_color, render::CommandList& list) {
  // Without a measurer the width is estimated at 0.6 of the font size per character: ten
  // characters give 10 * 24 * 0.6 = 144.
  const double width = measurer ? measurer(text, BADGE_FONT_SIZE, BADGE_FONT_FAMILY, 400, false)
                                : static_cast<double>(utf8_lead_bytes(text)) * BADGE_FONT_SIZE * 0.6;
  const double pad = 5.0 * scale_factor;
  // Without the shift the box runs from x + pad to x + 3 * pad + width. With it the box runs from
  // x - 3 * pad - width to x - pad, so the gap to the anchor is one pad on either side.
  const double shift = left_of_anchor ? 4.0 * pad + width : 0.0;
  render::RoundedRect box;
  box.set_corner_radii({5.0f, 5.0f, 5.0f, 5.0f});
  box.x = static_cast<float>(x + pad - shift);
  box.y = y - BADGE_FONT_SIZE;
  box.width = static_cast<float>(width + 2.0 * pad);
  box.height = static_cast<float>(BADGE_FONT_SIZE + pad);
  box.fill_color = box_color;
  box.set_border_width(0.0f);
  box.border_color = box_color;
  // The box is pushed before its label so that the text comes later in the list and is not
  // covered.
  list.push(box);

  render::Text label;
  label.text = std::string(text);
  label.font_family = std::string(BADGE_FONT_FAMILY);
  label.x = static_cast<float>(x + 2.0 * pad - shift);
  label.y = y - 12.0f;
  label.color = text_color;
  label.size = BADGE_FONT_SIZE;
  label.weight = 400;
  list.push(std::move(label));
}

}  // namespace lumetracharts::engine
