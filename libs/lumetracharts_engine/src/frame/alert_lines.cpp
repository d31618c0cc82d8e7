/*
 * Draws the price alerts of one pane into a command list. Each alert gets a line across the full
 * device width at its price and, at the right end of the plot, a square badge with a bell built
 * from a rounded body, a rim and a circle. The layout is worked out in unscaled units and
 * multiplied by the scale factor s as each command is pushed. The push order is line, badge, bell,
 * each part meant to lie over the one before.
 */
#include <algorithm>
#include <cmath>

#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_engine/chart_engine.hpp"
#include "lumetracharts_engine/price_alerts.hpp"
#include "lumetracharts_render/whole_pixels.hpp"

namespace lumetracharts::engine {

namespace {

struct AlertLook {
  std::uint32_t color = 0;
  std::uint8_t dash = 0;
};

// Colours are packed as red, green, blue, alpha from the high byte down. Statuses other than 0 and
// 2 share the default look.
AlertLook alert_look(const ChartEngine& engine, std::uint8_t status) {
  switch (status) {
    case 0: {
      const auto muted = core::parse_css_color(engine.options.options().layout.muted_text_color);
      // The OR sets the alpha byte to full, so a translucent muted colour still gives a solid
      // line; a colour that does not parse is replaced by grey.
      return {muted ? (*muted | 0xFFu) : 0xB7B7B7FFu, 2};
    }
    case 2:
      return {0x787B86FFu, 1};
    default:
      return {0xF59E0AFFu, 0};
  }
}

// Picks black or white by the weighted brightness of the badge, ignoring alpha. 0xF59E0A gives
// about 73.3 + 92.7 + 1.1 = 167.1 and gets black; 0x787B86 gives about 123.4 and gets white.
std::uint32_t glyph_color(std::uint32_t c) {
  const double l = 0.299 * static_cast<double>((c >> 24) & 0xFFu) +
                   0.587 * static_cast<double>((c >> 16) & 0xFFu) +
                   0.114 * static_cast<double>((c >> 8) & 0xFFu);
  return l > 160.0 ? 0x000000FFu : 0xFFFFFFFFu;
}

PriceScaleKind alert_scale_kind(std::uint8_t side) {
  if (side == 0)
    return PriceScaleKind::Right;
  return side == 2 ? PriceScaleKind::Default : PriceScaleKind::Left;
}

}  // namespace

void build_alert_lines(const ChartEngine& engine, std::uint64_t p, const FrameMetrics& metrics,
                       render::CommandList& out) {
  if (p >= engine.panes.size())
    return;
  const Pane& pane = engine.panes[p];
  const double s = effective_scale_factor(engine.scale_factor());
  const double f = engine.options.options().layout.font_size;
  // The badge side follows the font size: 12 gives 11 + 4 = 15, which is also the fallback for a
  // size that is not finite and positive.
  const double b = std::isfinite(f) && f > 0.0 ? f * 11.0 / 12.0 + 4.0 : 15.0;
  const double m = 0.52 * b;
  // Rounds down to whole device pixels but never below 1: a factor of 1.5 gives 1, and 0.5 would
  // give 0 without the lower limit.
  const std::int32_t thin = std::max(render::saturate_i32(std::floor(s)), 1);
  const auto device_width = render::saturate_i32(static_cast<std::int64_t>(metrics.device_width));
  for (const ChartPriceAlert& alert : engine.price_alerts) {
    if (alert.pane_index != p)
      continue;
    const PriceScaleKind kind = alert_scale_kind(alert.price_scale_side);
    const core::PriceScale& scale = pane.price_scale(kind, 0);
    if (!scale.usable())
      continue;
    const double y = scale.price_to_coordinate(alert.price, engine.scale_base_value_by_id(p, kind, 0));
    const AlertLook look = alert_look(engine, alert.status);
    out.push(render::HorizontalLine{render::round_i32(y * s), 0, device_width, thin, look.color, look.dash});

    // In a plot narrower than the badge, the badge starts at 0 instead of at a negative x.
    const double left = std::max(0.0, engine.plot_width - b);
    out.push(render::RoundedRect{{static_cast<float>(s), 0.0f, 0.0f, static_cast<float>(s)},
                                 static_cast<float>(left * s),
                                 static_cast<float>((y - b / 2.0) * s),
                                 static_cast<float>(b * s),
                                 static_cast<float>(b * s),
                                 look.color,
                                 0.0f,
                                 look.color});

    const std::uint32_t glyph = glyph_color(look.color);
    const double cx = left + b / 2.0;
    const auto top_radius = static_cast<float>(0.34 * m * s);
    // The body spans 0.72 m from y - 0.5 m, so it ends at y + 0.22 m, exactly where the rim
    // begins.
    out.push(render::RoundedRect{{top_radius, top_radius, 0.0f, 0.0f},
                                 static_cast<float>((cx - 0.34 * m) * s),
                                 static_cast<float>((y - 0.5 * m) * s),
                                 static_cast<float>(0.68 * m * s),
                                 static_cast<float>(0.72 * m * s),
                                 glyph,
                                 0.0f,
                                 glyph});
    const double rim = std::max(0.15 * m, 1.0);
    out.push(render::FillRect{render::round_i32(s * (cx - 0.47 * m)), render::round_i32(s * (y + 0.22 * m)),
                              render::round_i32(s * 0.94 * m), std::max(render::round_i32(s * rim), 1),
                              glyph});
    // The centre lies 0.1 m below the rim and the radius is at least 0.13 m, so the circle reaches
    // up into the rim and leaves no gap.
    out.push(render::Circle{static_cast<float>(cx * s),
                            static_cast<float>((y + 0.22 * m + rim + 0.1 * m) * s),
                            static_cast<float>(std::max(0.13 * m, 1.0) * s), glyph, 0.0f, glyph});
  }
}

}  // namespace lumetracharts::engine
