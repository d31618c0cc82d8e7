/*
 * Draws the open and closed hand cursors from character maps into 16 by 16 RGBA images, with the
 * hot spot at the centre. custom_cursor_image gives an image for those two styles and nothing for
 * the others.
 */
#include "ui_framework/cursor_images.hpp"

#include <array>
#include <string_view>

namespace torvelane::ui {

namespace {

constexpr int SIDE = 16;

// '#' outline, '.' fill, ' ' clear.
constexpr std::array<std::string_view, SIDE> OPEN_HAND{
    "      ##        ",  //
    "   ## #..###    ",  //
    "  #..##..#..#   ",  //
    "  #..##..#..# # ",  //
    "   #..#..#..##.#",  //
    "   #..#..#..#..#",  //
    " ## #.......#..#",  //
    "#..##..........#",  //
    "#...#.........# ",  //
    " #............# ",  //
    "  #...........# ",  //
    "  #..........#  ",  //
    "   #.........#  ",  //
    "    #.......#   ",  //
    "     #......#   ",  //
    "     #......#   ",  //
};

constexpr std::array<std::string_view, SIDE> CLOSED_HAND{
    "                ",  //
    "                ",  //
    "                ",  //
    "    ## ## ##    ",  //
    "   #..#..#..##  ",  //
    "   #........#.# ",  //
    "    #.........# ",  //
    "   ##.........# ",  //
    "  #.#.........# ",  //
    "  #...........# ",  //
    "   #..........# ",  //
    "   #.........#  ",  //
    "    #........#  ",  //
    "     #......#   ",  //
    "     #......#   ",  //
    "                ",  //
};

CursorImage draw(const std::array<std::string_view, SIDE>& rows) {
  CursorImage out;
  out.image.width = SIDE;
  out.image.height = SIDE;
  // Zeroed bytes have zero alpha, so a cell skipped below as clear stays transparent.
  out.image.pixels.assign(static_cast<std::size_t>(SIDE) * SIDE * 4, 0);
  for (int y = 0; y < SIDE; ++y) {
    for (int x = 0; x < SIDE; ++x) {
      const std::string_view row = rows[static_cast<std::size_t>(y)];
      // A row shorter than SIDE reads as clear past its end instead of out of bounds.
      const char c = static_cast<std::size_t>(x) < row.size() ? row[static_cast<std::size_t>(x)] : ' ';
      if (c == ' ')
        continue;
      // A character other than '#' and the space is drawn as white fill.
      const std::uint8_t shade = c == '#' ? 0 : 255;
      // Four bytes a pixel, row after row: x = 3, y = 2 starts at (2 * 16 + 3) * 4 = 140.
      std::uint8_t* p =
          &out.image.pixels[(static_cast<std::size_t>(y) * SIDE + static_cast<std::size_t>(x)) * 4];
      p[0] = shade;
      p[1] = shade;
      p[2] = shade;
      p[3] = 255;
    }
  }
  out.hot_x = SIDE / 2;
  out.hot_y = SIDE / 2;
  return out;
}

}  // namespace

std::optional<CursorImage> custom_cursor_image(CursorStyle style) {
  switch (style) {
    case CursorStyle::OpenHand:
      return draw(OPEN_HAND);
    case CursorStyle::ClosedHand:
      return draw(CLOSED_HAND);
    default:
      // There is no drawn image for this style, which the caller must handle.
      return std::nullopt;
  }
}

}  // namespace torvelane::ui
