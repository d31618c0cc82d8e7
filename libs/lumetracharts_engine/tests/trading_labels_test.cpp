/*
 * Pins down the drawing commands, widths and price texts produced for trading labels and tags. The
 * drawing tests push into a CommandLayer and read the commands back by index, so a change in their
 * order fails as surely as a change in geometry or colour. The width and price tests change
 * settings on one engine between expectations, so their statements depend on the order they stand
 * in.
 */
#include "lumetracharts_engine/trading_labels.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace lumetracharts::engine {
namespace {

using render::CommandKind;
using render::CommandLayer;
using render::RenderCommand;
using render::RoundedRect;

constexpr std::uint32_t ACCENT = 0x3E63DDFFu;
constexpr std::uint32_t BACKGROUND = 0x141414FFu;  // the layout's "#141414"

std::vector<CommandKind> kinds(const CommandLayer& layer) {
  std::vector<CommandKind> out;
  for (const RenderCommand& command : layer) {
    out.push_back(command.kind());
  }
  return out;
}

TEST(TradingLabels, SegmentsShareOneBoxAndTheCloseBoxFollowsFivePixelsOn) {
  ChartEngine e(1024, 640, 1);
  const TradingLabelSegment segments[] = {
      {"Buy 2", 60, 0xFFFFFFFFu, 0, true},
      {"1,234.5", 96, 0xA0A0A0FFu, 1, false},
      {"", 20, 0xFF0000FFu, CLOSE_SEGMENT, false},
  };
  CommandLayer layer;
  push_trading_label(e, layer, TradingLabel{segments, 100, ACCENT}, 1, NO_HIGHLIGHT,
                     TradingLabelPlacement{0, 50, 1, 1});
  using K = CommandKind;
  // Fatal on a mismatch, because the lines below dereference commands by index. Each text segment
  // gives a fill and a text, and the close box is followed by the four triangles of its cross.
  ASSERT_EQ(kinds(layer),
            (std::vector<K>{K::RoundedRect, K::RoundedRect, K::Text, K::RoundedRect, K::Text, K::RoundedRect,
                            K::Triangle, K::Triangle, K::Triangle, K::Triangle}));
  // F = 12: boxes 17 high, centred on y 50, radius 4.
  const RoundedRect& outer = *layer[0].get_if<RoundedRect>();
  // The outer box spans the two text segments only: 60 + 96 = 156 wide, with its top at 50 - 17 /
  // 2 = 41.5.
  EXPECT_EQ(outer, (RoundedRect{{4, 4, 4, 4}, 100, 41.5f, 156, 17, BACKGROUND, 1, ACCENT}));
  // The emphasized first segment rounds its left corners only, the
  // highlighted last one its right corners only.
  EXPECT_EQ(*layer[1].get_if<RoundedRect>(),
            (RoundedRect{{4, 0, 0, 4}, 100, 41.5f, 60, 17, ACCENT, 0, ACCENT}));
  EXPECT_EQ(*layer[3].get_if<RoundedRect>(),
            (RoundedRect{{0, 4, 4, 0}, 160, 41.5f, 96, 17, 0x1B2237FFu, 0, 0x1B2237FFu}));
  const render::Text& first = *layer[2].get_if<render::Text>();
  EXPECT_EQ(first.text, "Buy 2");
  EXPECT_EQ(first.x, 130);
  EXPECT_EQ(first.y, 50);
  EXPECT_EQ(first.color, 0xFFFFFFFFu);  // the accent is dark
  EXPECT_EQ(first.size, 12);
  EXPECT_EQ(first.align, static_cast<std::uint8_t>(render::TextAlign::Center));
  EXPECT_EQ(layer[4].get_if<render::Text>()->color, 0xA0A0A0FFu);
  EXPECT_EQ(layer[4].get_if<render::Text>()->x, 208);

  EXPECT_EQ(*layer[5].get_if<RoundedRect>(),
            (RoundedRect{{4, 4, 4, 4}, 261, 41.5f, 20, 17, BACKGROUND, 1, ACCENT}));
  // The cross: arms of 0.33 F around (271, 50), bands 1.3 thick.
  const render::Triangle& band = *layer[6].get_if<render::Triangle>();
  const float p = 0.33f * 12.0f;
  // Half the band's thickness measured vertically across a 45 degree arm: 1.3 / 2 x sqrt(2) =
  // 0.9192388. With p = 3.96 the band's first corner lies at (267.04, 45.12).
  const float h = 0.9192388f;
  EXPECT_FLOAT_EQ(band.p0.x, 271 - p);
  EXPECT_FLOAT_EQ(band.p0.y, 50 - p - h);
  EXPECT_FLOAT_EQ(band.p2.x, 271 + p);
  EXPECT_FLOAT_EQ(band.p2.y, 50 + p + h);
  EXPECT_EQ(band.color, 0xFF0000FFu);
}

TEST(TradingLabels, SegmentFillsByHighlightAndEmphasis) {
  ChartEngine e(1024, 640, 1);
  struct Case {
    const char* name;
    bool emphasized;
    std::uint8_t light, strong;
    std::optional<std::uint32_t> fill;
  };
  // A highlight tints a plain segment towards the accent: red goes from 20 to 27 for light and to
  // 33 for strong, out of the accent's 62. An emphasized segment starts at 62 instead and goes up
  // to 93 for light, down to 45 for strong.
  const Case cases[] = {
      {"plain, no highlight", false, NO_HIGHLIGHT, NO_HIGHLIGHT, std::nullopt},
      {"emphasized, no highlight", true, NO_HIGHLIGHT, NO_HIGHLIGHT, ACCENT},
      {"light tint", false, 2, NO_HIGHLIGHT, 0x1B2237FFu},
      {"light on emphasized lightens", true, 2, NO_HIGHLIGHT, 0x5D7CE2FFu},
      {"strong tint", false, NO_HIGHLIGHT, 2, 0x212C51FFu},
      {"strong on emphasized darkens", true, NO_HIGHLIGHT, 2, 0x2D479FFFu},
      {"strong wins over light", false, 2, 2, 0x212C51FFu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TradingLabelSegment segment{"Qty", 40, 0xFFFFFFFFu, 2, c.emphasized};
    CommandLayer layer;
    push_trading_label(e, layer, TradingLabel{{&segment, 1}, 0, ACCENT}, c.light, c.strong,
                       TradingLabelPlacement{0, 10, 1, 1});
    if (!c.fill) {
      ASSERT_EQ(layer.size(), 2u);  // outer box and text
      continue;
    }
    ASSERT_EQ(layer.size(), 3u);
    const RoundedRect& fill = *layer[1].get_if<RoundedRect>();
    EXPECT_EQ(fill.fill_color, *c.fill);
    // A lone segment is both first and last, so it rounds all four corners.
    EXPECT_EQ(fill.corner_radii(), (std::array<float, 4>{4, 4, 4, 4}));
  }
}

TEST(TradingLabels, CloseOnlyLabelAndHighlightedCloseBox) {
  ChartEngine e(1024, 640, 1);
  const TradingLabelSegment close{"", 18, 0xFFFFFFFFu, CLOSE_SEGMENT, false};
  CommandLayer layer;
  push_trading_label(e, layer, TradingLabel{{&close, 1}, 30, 0xFFFFFFFFu}, NO_HIGHLIGHT, CLOSE_SEGMENT,
                     TradingLabelPlacement{0, 10, 1, 1});
  // Without text segments the outer box is still pushed, at width 0, ahead of the close box and
  // its four triangles. The close box then starts at 30 + 0 + 5 = 35.
  ASSERT_EQ(layer.size(), 6u);
  EXPECT_EQ(layer[0].get_if<RoundedRect>()->width, 0);
  const RoundedRect& box = *layer[1].get_if<RoundedRect>();
  EXPECT_EQ(box.x, 35);
  EXPECT_EQ(box.fill_color, 0x5C5C5CFFu);  // strong tint of white over #141414
}

TEST(TradingLabels, TagIsScaledAndKeepsAFractionalBorder) {
  ChartEngine e(1024, 640, 1);
  CommandLayer layer;
  // The accent's alpha is 0x80, yet the expected fill is opaque: only the border keeps the
  // transparency.
  push_trading_tag(e, layer, TradingLabelSegment{"TP", 30, 0x00000080u, 0, true},
                   TradingLabelPlacement{10, 20, 2, 1.5});
  ASSERT_EQ(layer.size(), 2u);
  // Top (20 - 8.5) x 1.5, radius 4 x min(2, 1.5), border 1.5 (not floored).
  EXPECT_EQ(*layer[0].get_if<RoundedRect>(),
            (RoundedRect{{6, 6, 6, 6}, 20, 17.25f, 60, 25.5f, 0x000000FFu, 1.5f, 0x00000080u}));
  const render::Text& text = *layer[1].get_if<render::Text>();
  // The horizontal ratio 2 puts the box at x 20 with width 60, hence a centre of 50; the vertical
  // ratio 1.5 gives y 20 x 1.5 = 30 and size 12 x 1.5 = 18.
  EXPECT_EQ(text.x, 50);
  EXPECT_EQ(text.y, 30);
  EXPECT_EQ(text.size, 18);
  EXPECT_EQ(text.color, 0xFFFFFFFFu);  // contrast of black

  layer.clear();
  push_trading_tag(e, layer, TradingLabelSegment{"SL", 30, 0xFF0000FFu, 0, false},
                   TradingLabelPlacement{10, 20, 1, 0.5});
  EXPECT_EQ(layer[0].get_if<RoundedRect>()->fill_color, BACKGROUND);
  // A ratio of 0.5 would halve the border, but it stays at least 1.
  EXPECT_EQ(layer[0].get_if<RoundedRect>()->border_width(), 1);

  layer.clear();
  push_trading_tag(e, layer, TradingLabelSegment{"BE", 30, 0xFFFFFFFFu, 0, true},
                   TradingLabelPlacement{10, 20, 1, 1});
  EXPECT_EQ(layer[1].get_if<render::Text>()->color, 0x000000FFu);
}

TEST(TradingLabels, WidthIsClampedBetweenTheBoxHeightAndTheCap) {
  ChartEngine e(1024, 640, 1);
  struct Case {
    const char* text;
    double width;
  };
  // Characters count, not bytes: two euro signs take six bytes in UTF-8 yet come out 7 narrower
  // than the three letters of ABC. The empty text gets the box height, 17, and the longest one
  // stops at the cap.
  const Case estimated[] = {
      {"", 17}, {"ABC", 38}, {"\xE2\x82\xAC\xE2\x82\xAC", 31}, {"Limit 12 @ 1,234,567.25 GTC", 120}};
  for (const Case& c : estimated) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(trading_label_width(e, c.text), c.width);
  }
  e.text_measurer = [](std::string_view, double size, std::string_view, std::uint16_t weight, bool) {
    EXPECT_EQ(size, 12);
    EXPECT_EQ(weight, 400);
    return 49.2;
  };
  EXPECT_EQ(trading_label_width(e, "x"), 66);
  e.text_measurer = [](std::string_view, double, std::string_view, std::uint16_t, bool) {
    return std::nan("");
  };
  EXPECT_EQ(trading_label_width(e, "x"), 17);
  // The NaN measurer is still installed, so the width falls back to the box height, which at this
  // font size reaches the cap; the cap wins.
  ASSERT_TRUE(e.apply_options(R"({"layout":{"fontSize":200}})"));
  EXPECT_EQ(trading_label_width(e, "x"), MAX_TRADING_LABEL_WIDTH);
}

TEST(TradingLabels, PriceTexts) {
  ChartEngine e(1024, 640, 1);
  struct Case {
    double value;
    const char* text;
  };
  // With no precision set, prices are rounded to four decimals and then lose trailing zeros:
  // 9.99999 becomes 10.0000 and then 10.
  const Case trimmed[] = {{2.0, "2"},      {0.00001, "0"},  {-0.00001, "-0"},
                          {1.5, "1.5"},    {9.99999, "10"}, {1234.56789, "1234.5679"},
                          {-3.25, "-3.25"}};
  for (const Case& c : trimmed) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(format_trading_price(e, c.value), c.text);
  }
  e.trading_price_precision = 2;
  EXPECT_EQ(format_trading_price(e, 2.0), "2.00");
  EXPECT_EQ(format_trading_price(e, 1.005), "1.00");  // the nearest double lies below 1.005
  e.trading_price_precision = 70000;
  EXPECT_EQ(format_trading_price(e, 1.0).size(), 2 + MAX_TRADING_PRICE_DECIMALS);
}

}  // namespace
}  // namespace lumetracharts::engine
