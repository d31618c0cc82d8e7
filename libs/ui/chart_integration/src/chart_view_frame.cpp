/*
 * Turns the chart engine's state into a cached frame and draws that frame into a window. A rebuild
 * brings size, scale and layout up to date, has the engine build its panes, then appends the axes,
 * borders, labels and watermark as an overlay in device pixels. It returns early when the engine's
 * revision has not moved since the last build. Painting takes the overlay commands out of the
 * cache, hands them to the painter and puts them back, so one rebuild can serve many paints. Slow
 * passes are reported on stderr, and tracing adds a limited number of lines.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "chart_integration/chart_view.hpp"
#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_engine/axes_frame_build.hpp"
#include "lumetracharts_engine/axis_label_commands.hpp"
#include "lumetracharts_engine/host_layout.hpp"
#include "lumetracharts_render/background_fill.hpp"
#include "lumetracharts_render_ui/text_shaping.hpp"
#include "ui_framework/window.hpp"

namespace torvelane::chart_integration {

namespace render = lumetracharts::render;
using lumetracharts::engine::AxesFrame;
using lumetracharts::engine::AxisLabel;
using lumetracharts::engine::LABEL_BOXED;
using lumetracharts::engine::LABEL_TEXT_ONLY;

namespace {

using Clock = std::chrono::steady_clock;

constexpr double SLOW_PASS_MILLIS = 3.0;
// The program's image initialised, before main runs: what the start
// evidence counts from.
const Clock::time_point PROGRAM_START = Clock::now();
// The start evidence is the process's, written by whichever chart draws
// candles first.
std::atomic<bool> g_first_candles_written{false};
constexpr std::uint16_t TRACE_LINE_LIMIT = 256;
constexpr render::Rgba BORDER_FALLBACK = 0x262626FFu;
constexpr render::Rgba WATERMARK_FALLBACK = 0xF0F0F0FFu;
// The alert icon's pixels depend on its side only; ids above this base name
// them for the painter's image cache.
constexpr std::uint64_t ALERT_ICON_IMAGE_BASE = 0xA1E7'0000'0000'0000ULL;

// Halves away from zero, saturated to 32 bits; NaN gives 0.
std::int32_t whole(double value) {
  // The range is checked before the cast, because converting an out-of-range double to an integer
  // is undefined. 2.5 gives 3, -2.5 gives -3, and infinities end at the 32-bit limits.
  const double rounded = std::round(value);
  if (std::isnan(rounded))
    return 0;
  if (rounded >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (rounded <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(rounded);
}

// Overlay geometry is worked out in 64 bits, so sums and differences of saturated 32-bit values
// cannot overflow; this brings them back into range at the end.
std::int32_t saturate(std::int64_t value) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

// An unparseable colour, the empty string included if the parser refuses it, yields the fallback
// and is not an error.
render::Rgba color_or(std::string_view text, render::Rgba fallback) {
  return lumetracharts::core::parse_css_color(text).value_or(fallback);
}

std::uint64_t elapsed_micros(Clock::time_point since) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - since).count();
  return micros < 0 ? 0 : static_cast<std::uint64_t>(micros);
}

bool same_float(float a, float b) {
  return a == b;  // NaN never equals, so it counts as changed
}

}  // namespace

double ShapedTextMeasure::text_width(std::string_view text, std::uint16_t weight) const {
  const auto metrics =
      lumetracharts::render_ui::shape_and_measure_text(*text_system_, text, family_, size_, weight, false);
  return static_cast<double>(metrics.width);
}

// The order matters: input and clock first, then size or layout, then the engine's frame, and the
// overlay last, since it is measured from the axes that layout has settled.
void LumetraChartView::rebuild_frame(ui::Bounds canvas, ui::Window& window, ui::TextSystem& text_system,
                                     MarketUpdateKind kind) {
  canvas_origin = {canvas.origin.x, canvas.origin.y};
  // The sample is taken out before use, so it is applied at most once, and it is dropped if the
  // brush stroke has ended in the meantime.
  if (const auto sample = pending_brush_sample) {
    pending_brush_sample.reset();
    if (engine.brush_stroke() && engine.brush_add_point((*sample)[0], (*sample)[1]))
      invalidate_frame();
  }
  const auto started = Clock::now();
  const auto wall = std::chrono::system_clock::now().time_since_epoch();
  // A system clock set before the epoch gives a count below zero; the engine then keeps the time
  // it had.
  if (wall.count() > 0)
    engine.set_now(std::chrono::duration<double>(wall).count());

  const float scale = window.scale_factor();
  const std::array<float, 2> size{canvas.size.width, canvas.size.height};
  bool layout_pass = false;
  if (!same_float(size[0], last_size[0]) || !same_float(size[1], last_size[1]) ||
      !same_float(scale, last_scale)) {
    layout_pass = true;
    // The painter's contents are dropped when the scale really changes, not on a mere resize. The
    // test on last_scale leaves out the first pass, where there is no earlier scale.
    if (last_scale > 0.0F && std::fabs(static_cast<double>(scale) - static_cast<double>(last_scale)) > 1e-4)
      painter.clear();
    last_size = size;
    last_scale = scale;
    engine.resize(static_cast<double>(size[0]), static_cast<double>(size[1]), static_cast<double>(scale));
  } else if (layout_dirty) {
    layout_pass = true;
  } else {
    // The revision is compared after prepare_frame, so a change made by preparing still leads to a
    // rebuild. An empty pane cache also forces one, whatever the revision says.
    engine.prepare_frame();
    if (built_revision_ == engine.revision() && !frame_cache.panes.empty())
      return;
  }

  const lumetracharts::core::LayoutOptions& layout = engine.options.options().layout;
  const std::string family = layout.font_family;
  const double font_size = layout.font_size;
  const bool usable_size = std::isfinite(font_size) && font_size > 0.0;
  const ShapedTextMeasure axis_font(text_system, family, static_cast<float>(font_size));
  // The countdown is set at five sixths of the axis font: 12 gives 10. A size that is zero,
  // negative or not finite falls back to 10.
  const ShapedTextMeasure countdown_font(text_system, family,
                                         usable_size ? static_cast<float>(font_size * 5.0 / 6.0) : 10.0F);

  if (layout_pass) {
    (void)lumetracharts::engine::compute_host_layout(engine, axis_font, countdown_font);
    if (!initial_fit_done) {
      // The first fit shows everything from bar 0 to the last bar plus the right offset in whole
      // bars. With 100 bars and an offset of 5.7 the range is 0 to 104. An offset given in pixels,
      // or one that is not finite, counts as 0 here, and a negative end sets no range, as with one
      // bar and an offset of -3.
      const std::uint64_t bars = engine.time_scale.bar_count();
      if (bars >= 1) {
        const double offset = engine.time_scale.right_offset_option();
        const double right =
            engine.time_scale.right_offset_pixels() || !std::isfinite(offset) ? 0.0 : std::trunc(offset);
        const double end = static_cast<double>(bars - 1) + right;
        if (end >= 0.0)
          engine.time_scale.set_visible_logical_range(0, static_cast<std::int64_t>(end), true);
      }
      engine.invalidate_all();
      // Layout runs a second time because the first pass was computed before the visible range was
      // fitted.
      initial_fit_done = true;
      (void)lumetracharts::engine::compute_host_layout(engine, axis_font, countdown_font);
    }
    layout_dirty = false;
  }

  // Needed again here on every path that builds: the layout branches have not prepared yet, and
  // the axes below must be built from prepared state.
  engine.prepare_frame();
  const AxesFrame axes = lumetracharts::engine::build_axes_frame(
      engine, lumetracharts::engine::render_time_label_spacing(engine), axis_font, countdown_font);
  engine.reset_frame_build_counters();
  // An empty cache takes over the spare panes, so build_frame is given those to work on instead of
  // an empty list.
  if (frame_cache.panes.empty())
    frame_cache.panes.swap(spare_panes_);
  engine.build_frame(frame_cache);
  // Recorded after the build so that the early return above compares against the state this frame
  // was built from.
  built_revision_ = engine.revision();
  saturating_increment(frames_built);
  // The overlay appends to this layer, so without clearing it the commands of earlier rebuilds
  // would pile up and be drawn again.
  frame_cache.frame_commands.clear();
  push_host_overlay(axes, static_cast<double>(size[0]));

  std::vector<PaneBand> bands;
  bands.reserve(engine.panes.size());
  // Bands stay in unscaled chart units, unlike the overlay, which is in device pixels.
  for (const auto& pane : engine.panes) {
    bands.push_back({static_cast<float>(engine.plot_left), static_cast<float>(pane.top),
                     static_cast<float>(engine.plot_width), static_cast<float>(pane.height)});
  }
  // The sizes are compared first because std::equal with one end iterator reads as many entries
  // from pane_bands as there are new bands. A NaN coordinate counts as a difference.
  const bool same_bands =
      bands.size() == pane_bands.size() &&
      std::equal(bands.begin(), bands.end(), pane_bands.begin(), [](const PaneBand& a, const PaneBand& b) {
        return same_float(a.x, b.x) && same_float(a.y, b.y) && same_float(a.width, b.width) &&
               same_float(a.height, b.height);
      });
  if (!same_bands) {
    pane_bands = std::move(bands);
    // Raised only when the bands moved, so a rebuild that leaves the pane geometry alone asks for
    // no further render.
    rerender_requested = true;
  }

  const std::uint64_t micros = elapsed_micros(started);
  if (trace && rebuild_trace_count < TRACE_LINE_LIMIT) {
    ++rebuild_trace_count;
    std::fprintf(stderr, "TORVELANE_CHART_REBUILD {\"micros\":%llu,\"layout\":%s,\"data\":\"%s\"}\n",
                 static_cast<unsigned long long>(micros), layout_pass ? "true" : "false",
                 std::string(market_update_kind_name(kind)).c_str());
  }
  // The division drops the fraction, so the message starts at 4 ms: 3999 microseconds become 3,
  // which is not above the limit.
  if (static_cast<double>(micros / 1000) > SLOW_PASS_MILLIS)
    std::fprintf(stderr, "chart rebuild: %llu ms (layout=%s)\n",
                 static_cast<unsigned long long>(micros / 1000), layout_pass ? "true" : "false");
}

// Appends the chart's surroundings to the frame's command layer. Commands are pushed back to
// front, so the numbered steps are also the stacking order, and moving one changes what covers
// what. Coordinates come in chart units and are multiplied by the scale, and fills and boxes are
// rounded to whole device pixels.
void LumetraChartView::push_host_overlay(const AxesFrame& axes, double canvas_width) {
  const lumetracharts::core::ChartOptions& options = engine.options.options();
  render::CommandLayer& out = frame_cache.frame_commands.commands;
  const double s = engine.scale_factor();
  // Line thickness in device pixels, rounded down but at least 1: a scale of 1.5 gives 1, 2 gives
  // 2 and 0.5 gives 1.
  const std::int32_t t = std::max<std::int32_t>(whole(std::floor(s)), 1);
  const double plot_left = engine.plot_left;
  const double plot_width = engine.plot_width;
  const double plot_height = engine.plot_height;
  const auto fill = [&out](std::int64_t x, std::int64_t y, std::int64_t w, std::int64_t h,
                           render::Rgba color) {
    // Empty or inverted rectangles are dropped here, so callers may subtract edges without
    // checking the result.
    if (w > 0 && h > 0)
      out.push_back(render::FillRect{saturate(x), saturate(y), saturate(w), saturate(h), color});
  };

  // 1. Watermark.
  const auto& watermark = options.watermark;
  if (watermark.visible && !watermark.text.empty()) {
    render::Text text;
    text.text = watermark.text;
    text.font_family = watermark.font_family;
    text.size = static_cast<float>(watermark.font_size * s);
    text.color = color_or(watermark.color, WATERMARK_FALLBACK);
    // Both words are looked for anywhere in the style, so "bold italic" sets both and an unknown
    // style is drawn regular.
    text.weight = watermark.font_style.find("bold") != std::string::npos ? 700 : 400;
    text.italic = watermark.font_style.find("italic") != std::string::npos ? 1 : 0;
    double x = plot_left + plot_width / 2.0;
    // Centre is the default in both directions; any alignment word not matched below keeps it.
    text.align = static_cast<std::uint8_t>(render::TextAlign::Center);
    if (watermark.horz_align == "left") {
      x = plot_left;
      text.align = static_cast<std::uint8_t>(render::TextAlign::Left);
    } else if (watermark.horz_align == "right") {
      x = plot_left + plot_width;
      text.align = static_cast<std::uint8_t>(render::TextAlign::Right);
    }
    double y = plot_height / 2.0;
    // The y given to the text is its vertical middle, hence half a font size from the edge: a
    // 48-unit font at the top sits at 24.
    if (watermark.vert_align == "top")
      y = watermark.font_size / 2.0;
    else if (watermark.vert_align == "bottom")
      y = plot_height - watermark.font_size / 2.0;
    text.x = static_cast<float>(x * s);
    text.y = static_cast<float>(y * s);
    out.push_back(std::move(text));
  }

  // 2. Axis bands.
  for (const auto& band : axes.bands) {
    const std::int64_t x0 = whole(band.x * s);
    const std::int64_t y0 = whole(band.y * s);
    // Both edges are rounded and the size is their difference, so bands that share an edge also
    // meet in pixels. At scale 1.5, bands 1..2 and 2..3 become 2..3 and 3..5; rounding the widths
    // instead would make them overlap.
    fill(x0, y0, whole((band.x + band.width) * s) - x0, whole((band.y + band.height) * s) - y0, band.color);
  }

  // 3-5. Axis borders.
  const auto& left_axis = options.left_price_scale;
  const auto& right_axis = options.right_price_scale;
  const auto& time_axis = options.time_scale;
  const render::Rgba left_border = color_or(left_axis.border_color, BORDER_FALLBACK);
  const render::Rgba right_border = color_or(right_axis.border_color, BORDER_FALLBACK);
  const render::Rgba time_border = color_or(time_axis.border_color, BORDER_FALLBACK);
  const std::int64_t plot_height_px = whole(plot_height * s);
  const std::int64_t full_width = std::max<std::int64_t>(whole(canvas_width * s), 1);
  // Both vertical borders lie outside the plot: the left one ends where the plot begins, the right
  // one starts where it ends.
  if (engine.left_axis_width > 0.0 && left_axis.border_visible)
    fill(static_cast<std::int64_t>(whole(plot_left * s)) - t, 0, t, plot_height_px, left_border);
  if (engine.right_axis_width > 0.0 && right_axis.border_visible)
    fill(whole((plot_left + plot_width) * s), 0, t, plot_height_px, right_border);
  if (time_axis.border_visible && engine.time_scale_visible)
    fill(0, plot_height_px, full_width, t, time_border);

  // 6-7. Tick marks.
  const std::int64_t half = whole(std::floor(s / 2.0));
  for (const auto& tick : axes.price_ticks) {
    const bool left = tick.left_side != 0;
    // Ticks follow the border of their own side, so hiding one axis border hides that side's ticks
    // and leaves the other's.
    if (!(left ? left_axis.border_visible : right_axis.border_visible))
      continue;
    const std::int64_t x0 = whole(tick.x * s);
    // A tick is 3 chart units long, rounded on its own: 5 pixels at scale 1.5, wherever the tick
    // stands.
    const std::int64_t x1 = whole(static_cast<double>(x0) + static_cast<double>(whole(3.0 * s)));
    fill(x0, static_cast<std::int64_t>(whole(tick.y * s)) - half, x1 - x0, t,
         left ? left_border : right_border);
  }
  if (time_axis.border_visible && engine.ticks_visible && engine.time_scale_visible) {
    for (const double x : axes.time_ticks) {
      const std::int64_t y0 = plot_height_px;
      const std::int64_t y1 = whole(static_cast<double>(y0) + static_cast<double>(whole(3.0 * s)));
      fill(static_cast<std::int64_t>(whole(x * s)) - half, y0, t, y1 - y0, time_border);
    }
  }

  // 8-9. Pane separators and the hovered divider.
  const render::Rgba separator = color_or(options.layout.panes.separator_color, right_border);
  // The scale itself is rounded here, not floored as for the borders, so at 1.5 a separator is 2
  // pixels high while a border is 1.
  const std::int64_t separator_height = whole(std::max(s, static_cast<double>(t)));
  for (const double y : axes.pane_separators) {
    const std::int64_t y0 = whole(y * s);
    fill(0, y0, full_width, whole(static_cast<double>(y0) + static_cast<double>(separator_height)) - y0,
         separator);
  }
  // The index is checked against this frame's separators before it is used to read one.
  if (axes.hovered_divider && *axes.hovered_divider < axes.pane_separators.size()) {
    const double y = axes.pane_separators[*axes.hovered_divider];
    // The highlight is 9 units high and starts 4 above the separator: at scale 1 a separator at
    // 100 is covered from 96 up to 105.
    const std::int64_t y0 = whole((y - 4.0) * s);
    const std::int64_t y1 = whole(static_cast<double>(whole(9.0 * s)) + static_cast<double>(y0));
    fill(0, y0, full_width, y1 - y0, color_or(options.layout.panes.separator_hover_color, separator));
  }

  std::vector<render::RenderCommand> texts;
  // One scratch list serves all labels; it has to be emptied first, or the moved-from commands of
  // the previous label would be pushed again.
  const auto push_text = [&](const AxisLabel& label) {
    texts.clear();
    lumetracharts::engine::push_text_command(s, options, label, texts);
    for (render::RenderCommand& command : texts)
      out.push_back(std::move(command));
  };

  // 10. Texts without a box.
  for (const AxisLabel& label : axes.labels) {
    // These go in before any box, so a boxed label covers plain axis text where the two overlap.
    if (label.box.tag == LABEL_TEXT_ONLY)
      push_text(label);
  }

  // 11. Boxed labels; the boxes of one stack touch.
  const std::int64_t right_edge = static_cast<std::int64_t>(whole((plot_left + plot_width) * s)) + t;
  const std::int64_t left_edge = static_cast<std::int64_t>(whole(plot_left * s)) - t;
  const AxisLabel* previous = nullptr;
  std::int64_t previous_bottom = 0;
  for (const AxisLabel& label : axes.labels) {
    if (label.box.tag != LABEL_BOXED)
      continue;
    const auto& box = label.box;
    std::int64_t x0 = whole(box.x * s);
    std::int64_t x1 = whole((box.x + box.width) * s);
    const std::int64_t y1 = whole((box.y + box.height) * s);
    std::int64_t y0 = whole(box.y * s);
    // Rounding each box alone could leave a one-pixel gap or overlap. If the previous box ends at
    // 31 and this one rounds to 32, it starts at 31. Only the boxed label just before is compared,
    // so members of a group must follow one another; plain labels in between do not break the
    // stack.
    if (previous != nullptr && label.group && previous->group && *label.group == *previous->group)
      y0 = previous_bottom;
    // Only the edge facing the plot is moved, so the box gets narrower and is not shifted.
    // Crosshair time labels are likewise kept below the time border when that is visible.
    if (label.axis == static_cast<std::uint8_t>(lumetracharts::engine::LabelAxis::Price) && label.align == 0)
      x0 = std::max(x0, right_edge);
    else if (label.axis == static_cast<std::uint8_t>(lumetracharts::engine::LabelAxis::Price) &&
             label.align == 1)
      x1 = std::min(x1, left_edge);
    else if (label.axis == static_cast<std::uint8_t>(lumetracharts::engine::LabelAxis::CrosshairTime) &&
             label.align == 2 && time_axis.border_visible)
      y0 = std::max(y0, plot_height_px + t);
    previous = &label;
    previous_bottom = y1;
    const std::int64_t w = x1 - x0;
    const std::int64_t h = y1 - y0;
    // The label's corners run top-left, top-right, bottom-left, bottom-right;
    // a rounded rectangle's radii run clockwise from the top left.
    const auto& c = label.corners;
    const bool rounded = c[0] != 0 || c[1] != 0 || c[2] != 0 || c[3] != 0;
    // The last two corners trade places between the two orders: corners 1,0,1,0, rounded on the
    // left side, become radii r,0,0,r. A negative radius is raised to 0.
    const auto radii = [&](double r) {
      const auto f = static_cast<float>(std::max(r, 0.0));
      return std::array<float, 4>{c[0] != 0 ? f : 0.0F, c[1] != 0 ? f : 0.0F, c[3] != 0 ? f : 0.0F,
                                  c[2] != 0 ? f : 0.0F};
    };
    const auto rect = [&](std::int64_t rx, std::int64_t ry, std::int64_t rw, std::int64_t rh, double r,
                          render::Rgba color, render::Rgba border) {
      if (rw > 0 && rh > 0)
        out.push_back(render::RoundedRect(radii(r), static_cast<float>(rx), static_cast<float>(ry),
                                          static_cast<float>(rw), static_cast<float>(rh), color, 0.0F,
                                          border));
    };
    if (label.border.tag == 0) {
      if (rounded)
        rect(x0, y0, w, h, s, box.fill, 0);
      else
        fill(x0, y0, w, h, box.fill);
    } else {
      // The border is a full box in the border colour with a smaller one in the fill colour on
      // top. With a 40 by 20 box and b = 2 the inner one is 36 by 16. The inner radius shrinks by
      // b as well, so at scale 2 it reaches 0 and the inner corners are square.
      const std::int64_t b = std::max<std::int64_t>(whole(std::floor(label.border.width * s)), 1);
      const std::int64_t iw = std::max<std::int64_t>(w - 2 * b, 0);
      const std::int64_t ih = std::max<std::int64_t>(h - 2 * b, 0);
      if (rounded) {
        rect(x0, y0, w, h, s, label.border.color, 0);
        rect(x0 + b, y0 + b, iw, ih, s - static_cast<double>(b), box.fill, label.border.color);
      } else {
        fill(x0, y0, w, h, label.border.color);
        fill(x0 + b, y0 + b, iw, ih, box.fill);
      }
    }
    // The text follows its own box at once, so a later box that overlaps covers box and text
    // together.
    push_text(label);
  }

  // 12. The alert button's icon.
  if (axes.alert_button) {
    const auto& icon = *axes.alert_button;
    render::Image image;
    image.pixels = icon.pixels;
    image.image_id = ALERT_ICON_IMAGE_BASE + icon.side;
    image.pixel_width = icon.side;
    image.pixel_height = icon.side;
    // The side is rounded once and used for width and height, which keeps the icon square, and it
    // never falls below one pixel.
    const auto side = static_cast<float>(std::max<std::int32_t>(whole(icon.size * s), 1));
    image.dest = {static_cast<float>(whole(icon.x * s)), static_cast<float>(whole(icon.y * s)), side, side};
    image.opacity = 1.0F;
    out.push_back(std::move(image));
  }
}

// Draws the cached frame without changing it for the next paint. A painter error is reported and
// the frame skipped; it is not passed to the caller.
void LumetraChartView::paint(ui::Bounds canvas, ui::Window& window, ui::Application& app) {
  const auto started = Clock::now();
  render::FramePaintInput input = render::background_fill(engine.options.options(), frame_cache);
  // Lent to the painter for this paint and handed back after it, so a paint
  // copies none of the frame's commands and their texts.
  input.commands = std::move(frame_cache.frame_commands.commands);
  const float scale = window.scale_factor();
  // The steps are chained: the window is reached only if painting succeeded, and the start
  // evidence only if both did. The exchange stands last in its condition, so a paint without
  // tracing or without rows does not use up the one line the process writes.
  if (auto painted = painter.paint(input, scale); !painted) {
    std::fprintf(stderr, "lumetra frame skipped: %s\n",
                 lumetracharts::render_ui::message(painted.error()).c_str());
  } else if (auto shown = painter.paint_to_window(input, canvas, scale, window, app); !shown) {
    std::fprintf(stderr, "lumetra frame skipped: %s\n",
                 lumetracharts::render_ui::message(shown.error()).c_str());
  } else if (trace && !primary_rows.empty() && !g_first_candles_written.exchange(true)) {
    const std::uint64_t since_start = elapsed_micros(PROGRAM_START) / 1000;
    // The remainder is padded to three digits, so 1005 ms prints as 1.005.
    std::fprintf(stderr, "TORVELANE_FIRST_CANDLES {\"seconds\":%llu.%03llu}\n",
                 static_cast<unsigned long long>(since_start / 1000),
                 static_cast<unsigned long long>(since_start % 1000));
  }
  // This runs after a failed paint too. A rebuild may return early and leave the cache as it is,
  // so without the return the next paint would lack its overlay.
  frame_cache.frame_commands.commands = std::move(input.commands);
  const std::uint64_t millis = elapsed_micros(started) / 1000;
  if (static_cast<double>(millis) > SLOW_PASS_MILLIS)
    std::fprintf(stderr, "chart paint: %llu ms\n", static_cast<unsigned long long>(millis));
}

}  // namespace torvelane::chart_integration
