/*
 * Builds the draw commands for trading labels and tags on a chart, and supplies the text widths
 * and price strings that go with them. A label is one bordered box split into segments, with an
 * optional detached close button; a tag is a single box. Positions and widths come in unscaled and
 * are multiplied by the placement's scales when a command is made, while a shared frame holds the
 * vertical measures already in device pixels. Commands are appended back to front: box, segment
 * fill, then text or cross. Colours are packed with red in the top byte and alpha in the lowest.
 */
#include "lumetracharts_engine/trading_labels.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

#include "lumetracharts_core/css_color.hpp"

namespace lumetracharts::engine {

namespace {

using render::CommandLayer;
using render::RenderCommand;
using render::RoundedRect;

constexpr std::uint32_t DEFAULT_BACKGROUND = 0x141414FFu;
// Tint weights are parts of 255: 44 mixes in about 17 percent of the label colour, 78 about 31
// percent.
constexpr std::uint32_t LIGHT_TINT = 44;
constexpr std::uint32_t STRONG_TINT = 78;
// 1.3 / sqrt(2): half the height of a cross band.
constexpr double CROSS_BAND_HALF_HEIGHT = 0.9192388155425119;

// Shifts 24, 16, 8 and 0 select red, green, blue and alpha.
std::uint32_t channel(std::uint32_t color, int shift) {
  return (color >> shift) & 0xFFu;
}

std::uint32_t opaque(std::uint32_t color) {
  return color | 0xFFu;
}

// The alpha of the chart background is dropped, so label boxes cover what lies beneath them. A
// colour that does not parse gives the default.
std::uint32_t background_color(const ChartEngine& engine) {
  const auto parsed = core::parse_css_color(engine.options.options().layout.background.color);
  return parsed ? opaque(*parsed) : DEFAULT_BACKGROUND;
}

// Picks black text on bright colours and white on the rest. Pure red has a luminance of 0.299 *
// 255, about 76, and gets white; exactly 160 still gets white.
std::uint32_t contrast(std::uint32_t color) {
  const double luminance =
      0.299 * channel(color, 24) + 0.587 * channel(color, 16) + 0.114 * channel(color, 8);
  return luminance > 160.0 ? 0x000000FFu : 0xFFFFFFFFu;
}

// Applies f to red, green and blue. The loop starts at shift 8, so the alpha byte is skipped and
// the result is opaque. Clamping comes before the cast because converting an out-of-range double
// to an unsigned integer is undefined.
template <typename Channel>
std::uint32_t per_channel(std::uint32_t color, Channel&& f) {
  std::uint32_t out = 0xFFu;
  for (int shift = 8; shift <= 24; shift += 8) {
    const double value = std::round(f(static_cast<double>(channel(color, shift))));
    out |= static_cast<std::uint32_t>(std::clamp(value, 0.0, 255.0)) << shift;
  }
  return out;
}

// Moves each channel 16 percent of the way to 255: 100 becomes 124.8, rounded to 125.
std::uint32_t lighter(std::uint32_t color) {
  return per_channel(color, [](double c) { return (255.0 - c) * 0.16 + c; });
}

std::uint32_t darker(std::uint32_t color) {
  return per_channel(color, [](double c) { return c * 0.72; });
}

// Integer blend in which k, from 0 to 255, is the share of color; a larger k would wrap 255 - k.
// Adding 127 rounds to nearest. With background 20, color 255 and k 44 the sum is 15440, and
// (15440 + 127) / 255 gives 61.
std::uint32_t tint(std::uint32_t background, std::uint32_t color, std::uint32_t k) {
  std::uint32_t out = 0xFFu;
  for (int shift = 8; shift <= 24; shift += 8) {
    out |= ((channel(background, shift) * (255 - k) + channel(color, shift) * k + 127) / 255) << shift;
  }
  return out;
}

// The box rows and radius every label part shares, in device pixels.
struct LabelFrame {
  float top = 0.0f;
  float height = 0.0f;
  float radius = 0.0f;
  float font_size = 0.0f;
  // Whole device pixels, at least one. push_trading_tag works out its own border instead of using
  // this one.
  float border = 0.0f;
};

// The box is 5 units taller than the font and centred on center_y. With font 12, center_y 100 and
// both scales 2, the height is 17, so top is (100 - 8.5) * 2 = 183 and the scaled height 34. The
// radius uses the smaller scale, so corners stay circular when the scales differ.
LabelFrame label_frame(double font, const TradingLabelPlacement& placement) {
  const double height = font + 5.0;
  return LabelFrame{static_cast<float>((placement.center_y - height / 2.0) * placement.scale_y),
                    static_cast<float>(height * placement.scale_y),
                    static_cast<float>(4.0 * std::min(placement.scale_x, placement.scale_y)),
                    static_cast<float>(font * placement.scale_y),
                    static_cast<float>(std::max(std::floor(placement.scale_y), 1.0))};
}

// Mixed units: x and width are scaled here, but the radii and the border width must already be in
// device pixels.
RoundedRect box(double x, double width, const TradingLabelPlacement& placement, const LabelFrame& frame,
                std::array<float, 4> radii, std::uint32_t fill, float border_width, std::uint32_t border) {
  RoundedRect rect;
  rect.set_corner_radii(radii);
  rect.x = static_cast<float>(x * placement.scale_x);
  rect.y = frame.top;
  rect.width = static_cast<float>(width * placement.scale_x);
  rect.height = frame.height;
  rect.fill_color = fill;
  rect.set_border_width(border_width);
  rect.border_color = border;
  return rect;
}

// The text is centred on x, so callers pass the middle of a segment and not its left edge.
void push_text(const ChartEngine& engine, CommandLayer& layer, std::string_view text, double x,
               const TradingLabelPlacement& placement, const LabelFrame& frame, std::uint32_t color) {
  render::Text command;
  command.text = std::string(text);
  command.font_family = engine.options.options().layout.font_family;
  command.x = static_cast<float>(x * placement.scale_x);
  command.y = static_cast<float>(placement.center_y * placement.scale_y);
  command.color = color;
  command.size = frame.font_size;
  command.weight = 400;
  command.align = static_cast<std::uint8_t>(render::TextAlign::Center);
  layer.emplace_back(std::move(command));
}

// The arms reach a third of the font size from the centre, but at least 3.5 units, so font 10 uses
// 3.5 and not 3.3. Each band is cut upright at its ends, h above and below the diagonal; at 45
// degrees that makes a stroke 1.3 units thick.
void push_cross(CommandLayer& layer, double cx, double cy, double font,
                const TradingLabelPlacement& placement, std::uint32_t color) {
  const double p = std::max(0.33 * font, 3.5);
  const double h = CROSS_BAND_HALF_HEIGHT;
  const auto at = [&](double x, double y) {
    return render::PathPoint{static_cast<float>(x * placement.scale_x),
                             static_cast<float>(y * placement.scale_y)};
  };
  // Two triangles for the band from top-left to bottom-right, two for the other.
  layer.emplace_back(
      render::Triangle{at(cx - p, cy - p - h), at(cx + p, cy + p - h), at(cx + p, cy + p + h), color});
  layer.emplace_back(
      render::Triangle{at(cx - p, cy - p - h), at(cx + p, cy + p + h), at(cx - p, cy - p + h), color});
  layer.emplace_back(
      render::Triangle{at(cx - p, cy + p - h), at(cx + p, cy - p - h), at(cx + p, cy - p + h), color});
  layer.emplace_back(
      render::Triangle{at(cx - p, cy + p - h), at(cx + p, cy - p + h), at(cx - p, cy + p + h), color});
}

// Besides those digits there is room for a sign, the point and the decimals, so the conversion
// cannot run out of space and its error code needs no test. The tail not written is cut off by the
// resize.
std::string fixed(double value, std::uint32_t decimals) {
  // The integer part of a double has at most 309 digits.
  std::string out(decimals + 320, '\0');
  const auto result = std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed,
                                    static_cast<int>(decimals));
  out.resize(static_cast<std::size_t>(result.ptr - out.data()));
  return out;
}

}  // namespace

// The two highlight arguments are compared with segment kinds. If both name the same kind, the
// strong one wins, for body segments and for the close button alike.
void push_trading_label(const ChartEngine& engine, CommandLayer& layer, const TradingLabel& label,
                        std::uint8_t light_highlight, std::uint8_t strong_highlight,
                        const TradingLabelPlacement& placement) {
  const double font = engine.options.options().layout.font_size;
  const std::uint32_t background = background_color(engine);
  const LabelFrame frame = label_frame(font, placement);
  const float r = frame.radius;

  // A close segment is split off only when it comes last, because it gets its own box. Shrinking
  // the span leaves label.segments untouched.
  std::span<const TradingLabelSegment> body = label.segments;
  std::optional<TradingLabelSegment> close;
  if (!body.empty() && body.back().kind == CLOSE_SEGMENT) {
    close = body.back();
    body = body.first(body.size() - 1);
  }
  double body_width = 0.0;
  for (const TradingLabelSegment& segment : body) {
    body_width += segment.width;
  }
  layer.emplace_back(
      box(label.left_x, body_width, placement, frame, {r, r, r, r}, background, frame.border, label.color));

  double x = label.left_x;
  for (std::size_t i = 0; i < body.size(); ++i) {
    const TradingLabelSegment& segment = body[i];
    // Left empty for a plain segment, so that the background of the body box shows through.
    std::optional<std::uint32_t> fill;
    if (segment.kind == strong_highlight) {
      fill = segment.emphasized ? darker(label.color) : tint(background, label.color, STRONG_TINT);
    } else if (segment.kind == light_highlight) {
      fill = segment.emphasized ? lighter(label.color) : tint(background, label.color, LIGHT_TINT);
    } else if (segment.emphasized) {
      fill = label.color;
    }
    if (fill) {
      // Only the outer ends of the body are rounded, to follow the box beneath; inner edges stay
      // square. A lone segment is both first and last and gets all four corners.
      const float left = i == 0 ? r : 0.0f;
      const float right = i + 1 == body.size() ? r : 0.0f;
      layer.emplace_back(
          box(x, segment.width, placement, frame, {left, right, right, left}, *fill, 0.0f, *fill));
    }
    // Contrast is taken from the plain label colour, even where a highlight made the fill lighter
    // or darker, so the text colour does not flip on highlight.
    push_text(engine, layer, segment.text, x + segment.width / 2.0, placement, frame,
              segment.emphasized ? contrast(label.color) : segment.color);
    x += segment.width;
  }

  if (close) {
    // The close button stands 5 unscaled units to the right of the body.
    const double close_x = label.left_x + body_width + 5.0;
    const std::uint32_t fill = strong_highlight == CLOSE_SEGMENT  ? tint(background, label.color, STRONG_TINT)
                               : light_highlight == CLOSE_SEGMENT ? tint(background, label.color, LIGHT_TINT)
                                                                  : background;
    layer.emplace_back(
        box(close_x, close->width, placement, frame, {r, r, r, r}, fill, frame.border, label.color));
    push_cross(layer, close_x + close->width / 2.0, placement.center_y, font, placement, close->color);
  }
}

// Placed by anchor_x, where a label starts from its own left_x. An emphasized tag is filled with
// its segment colour, made opaque, and its text turns black or white to match.
void push_trading_tag(const ChartEngine& engine, CommandLayer& layer, const TradingLabelSegment& segment,
                      const TradingLabelPlacement& placement) {
  const double font = engine.options.options().layout.font_size;
  const LabelFrame frame = label_frame(font, placement);
  const float r = frame.radius;
  const std::uint32_t fill = segment.emphasized ? opaque(segment.color) : background_color(engine);
  // Unlike the segmented label, the tag's border is not rounded down.
  const auto border = static_cast<float>(std::max(placement.scale_y, 1.0));
  layer.emplace_back(
      box(placement.anchor_x, segment.width, placement, frame, {r, r, r, r}, fill, border, segment.color));
  push_text(engine, layer, segment.text, placement.anchor_x + segment.width / 2.0, placement, frame,
            segment.emphasized ? contrast(segment.color) : segment.color);
}

// Without a measurer the width is estimated at 0.6 of the font size per character. Adding 16 units
// of padding, "1.25" at font 12 gives 28.8 + 16, rounded up to 45. The lower bound equals the box
// height, so short text yields at least a square.
double trading_label_width(const ChartEngine& engine, std::string_view text) {
  const core::LayoutOptions& layout = engine.options.options().layout;
  const double font = layout.font_size;
  double measured = 0.0;
  if (engine.text_measurer) {
    measured = engine.text_measurer(text, font, layout.font_family, 400, false);
  } else {
    std::size_t scalars = 0;
    for (const char c : text) {
      // Bytes of the form 10xxxxxx continue a UTF-8 character, so skipping them counts code points
      // and not bytes.
      if ((static_cast<unsigned char>(c) & 0xC0u) != 0x80u) {
        ++scalars;
      }
    }
    measured = font * static_cast<double>(scalars) * 0.6;
  }
  // Written so that NaN falls to a bound and the upper bound has the last word.
  double width = std::ceil(measured + 16.0);
  if (!(width >= font + 5.0)) {
    width = font + 5.0;
  }
  if (!(width <= MAX_TRADING_LABEL_WIDTH)) {
    width = MAX_TRADING_LABEL_WIDTH;
  }
  return width;
}

// A configured precision wins and keeps its trailing zeros, up to the maximum number of decimals.
// Otherwise whole values have no decimals and the rest at most four.
std::string format_trading_price(const ChartEngine& engine, double value) {
  if (engine.trading_price_precision) {
    return fixed(value, std::min(*engine.trading_price_precision, MAX_TRADING_PRICE_DECIMALS));
  }
  if (std::fabs(value - std::trunc(value)) < 2.220446049250313e-16) {
    return fixed(value, 0);
  }
  std::string text = fixed(value, 4);
  // Turns "1.2500" into "1.25". The decimal point stops this loop, so zeros of the integer part
  // survive: 100.00001 is printed as "100.0000", becomes "100." here and "100" after the next
  // loop.
  while (!text.empty() && text.back() == '0') {
    text.pop_back();
  }
  while (!text.empty() && text.back() == '.') {
    text.pop_back();
  }
  return text;
}

}  // namespace lumetracharts::engine
