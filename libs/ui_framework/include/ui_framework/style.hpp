// The style of an element: its box (display, flex properties, sizes, spacing,
// position, overflow), its look (background, border, corners, shadows,
// opacity, cursor) and the text style it hands down to its descendants.
// Lengths are pixels, rems (times the window's rem size) or a fraction of
// the parent's content box. Plain values; nothing here allocates but the
// shadow list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ui_framework/color.hpp"
#include "ui_framework/geometry.hpp"
#include "ui_framework/text_system.hpp"
#include "ui_framework/window.hpp"

namespace torvelane::ui {

struct Length {
  enum class Kind : std::uint8_t { Auto, Px, Rem, Fraction };
  Kind kind = Kind::Auto;
  float value = 0.0F;

  bool is_auto() const { return kind == Kind::Auto; }
  // None for auto, and for a fraction of an unknown base.
  std::optional<float> resolve(std::optional<float> base, float rem_size) const {
    switch (kind) {
      case Kind::Auto:
        return std::nullopt;
      case Kind::Px:
        return value;
      case Kind::Rem:
        return value * rem_size;
      case Kind::Fraction:
        if (!base)
          return std::nullopt;
        return value * *base;
    }
    return std::nullopt;
  }
  friend bool operator==(const Length&, const Length&) = default;
};

inline Length px(float v) {
  return {Length::Kind::Px, v};
}
inline Length rems(float v) {
  return {Length::Kind::Rem, v};
}
// `percent(50)` is half the parent's content box.
inline Length percent(float v) {
  return {Length::Kind::Fraction, v / 100.0F};
}
inline Length relative(float fraction) {
  return {Length::Kind::Fraction, fraction};
}
inline Length auto_length() {
  return {};
}

struct EdgeLengths {
  Length top;
  Length right;
  Length bottom;
  Length left;
  static EdgeLengths all(Length l) { return {l, l, l, l}; }
};

// Block stacks children top to bottom at full width, ignoring grow and
// shrink; None takes the element and its subtree out of layout and paint.
enum class Display : std::uint8_t { Block, Flex, None };
enum class FlexDirection : std::uint8_t { Row, Column };
enum class FlexWrap : std::uint8_t { NoWrap, Wrap };
enum class Align : std::uint8_t { Start, End, Center, Stretch };
enum class Justify : std::uint8_t { Start, End, Center, SpaceBetween, SpaceAround, SpaceEvenly };
enum class Position : std::uint8_t { Relative, Absolute };
enum class Overflow : std::uint8_t { Visible, Hidden, Scroll };
enum class TextAlign : std::uint8_t { Left, Center, Right };
enum class WhiteSpace : std::uint8_t { Normal, NoWrap };

// The open and the closed hand, which SDL has no system cursor for, are
// drawn by the framework (cursor_images.hpp); the others are SDL's.
enum class CursorStyle : std::uint8_t {
  Arrow,
  IBeam,
  PointingHand,
  Crosshair,
  ClosedHand,
  OpenHand,
  ResizeLeftRight,
  ResizeUpDown,
  ResizeColumn,
  ResizeRow,
  OperationNotAllowed,
  DragCopy,
  ResizeUpLeftDownRight,
  ResizeUpRightDownLeft,
};

// The text properties an element sets for itself and its descendants; what
// it leaves unset is inherited.
struct TextStyleRefinement {
  std::optional<Hsla> color;
  std::optional<Length> font_size;  // px or rem; a fraction is of the inherited size
  std::optional<std::uint16_t> font_weight;
  std::optional<std::string> font_family;
  std::optional<FontStyle> font_style;
  std::optional<TextAlign> align;
  std::optional<WhiteSpace> white_space;
  std::optional<bool> ellipsis;       // cut a no-wrap line that overflows with "…"
  std::optional<Length> line_height;  // a fraction is of the font size
};

struct TextStyle {
  Hsla color = black();
  float font_size = 16.0F;
  std::uint16_t font_weight = 400;
  std::string font_family = std::string(SYSTEM_UI_FONT);
  FontStyle font_style = FontStyle::Normal;
  TextAlign align = TextAlign::Left;
  WhiteSpace white_space = WhiteSpace::Normal;
  bool ellipsis = false;
  Length line_height = relative(1.618F);

  // The inherited style with `r` applied.
  TextStyle refined(const TextStyleRefinement& r, float rem_size) const;
  float line_height_px(float rem_size) const;
  Font font() const { return Font{font_family, {}, font_weight, font_style}; }
};

struct Style {
  // ---- box ----
  Display display = Display::Block;
  FlexDirection direction = FlexDirection::Row;
  FlexWrap wrap = FlexWrap::NoWrap;
  Align align_items = Align::Stretch;
  std::optional<Align> align_self;
  Justify justify = Justify::Start;
  Length gap_x = px(0);
  Length gap_y = px(0);
  float flex_grow = 0.0F;
  float flex_shrink = 1.0F;
  Length flex_basis;
  Length width;
  Length height;
  Length min_width;
  Length min_height;
  Length max_width;
  Length max_height;
  EdgeLengths padding = EdgeLengths::all(px(0));
  EdgeLengths margin = EdgeLengths::all(px(0));
  Edges border_widths;
  Position position = Position::Relative;
  EdgeLengths inset;  // auto edges are free
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;

  // ---- look ----
  std::optional<Background> background;
  Hsla border_color = transparent_black();
  Corners corner_radii;
  std::vector<BoxShadow> shadows;
  float opacity = 1.0F;
  std::optional<CursorStyle> cursor;
  TextStyleRefinement text;
};

}  // namespace torvelane::ui
