// RenderCommand: the thirteen drawing command kinds that the frame builder and
// the chart host write and the frame painter reads. All geometry is in device
// pixels from the top-left corner of the chart surface; kinds 0 to 3 are whole
// pixels, the others f32. Colours are 0xRRGGBBAA with straight alpha. Commands
// are plain values; an Image shares its immutable pixel buffer by reference count.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lumetracharts::render {

// Packed 0xRRGGBBAA.
using Rgba = std::uint32_t;

// The chart's accent colour: selection handles and selected shapes.
inline constexpr Rgba HANDLE_COLOR = 0x3E63DDFFu;

enum class LineStyle : std::uint8_t { Solid = 0, Dotted = 1, Dashed = 2 };
enum class LineType : std::uint8_t { Simple = 0, Stepped = 1, Curved = 2 };

// One entry of a point buffer.
struct PathPoint {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const PathPoint&, const PathPoint&) = default;
};

struct FillRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0;
  Rgba color = 0;
  friend bool operator==(const FillRect&, const FillRect&) = default;
};

// The stroke lies inside the rectangle.
struct StrokeRect {
  std::int32_t x = 0, y = 0, width = 0, height = 0, line_width = 0;
  Rgba color = 0;
  friend bool operator==(const StrokeRect&, const StrokeRect&) = default;
};

// Centred on y: the first row is y minus half the thickness, truncated.
struct HorizontalLine {
  std::int32_t y = 0, x0 = 0, x1 = 0, thickness = 0;
  Rgba color = 0;
  std::uint8_t line_style = 0;
  friend bool operator==(const HorizontalLine&, const HorizontalLine&) = default;
};

struct VerticalLine {
  std::int32_t x = 0, y0 = 0, y1 = 0, thickness = 0;
  Rgba color = 0;
  std::uint8_t line_style = 0;
  friend bool operator==(const VerticalLine&, const VerticalLine&) = default;
};

// The point kinds name a range of the point buffer travelling with their list;
// a range not wholly inside it draws nothing.
struct Polyline {
  std::uint32_t first_point = 0, point_count = 0;
  float width = 0.0f;
  Rgba color = 0;
  std::uint8_t line_style = 0;
  std::uint8_t line_type = 0;
  friend bool operator==(const Polyline&, const Polyline&) = default;
};

struct AreaFill {
  std::uint32_t first_point = 0, point_count = 0;
  float baseline = 0.0f;
  Rgba top_color = 0, bottom_color = 0;
  std::uint8_t line_type = 0;
  friend bool operator==(const AreaFill&, const AreaFill&) = default;
};

// Two runs of point_count points each; the band between them is filled.
struct BandFill {
  std::uint32_t upper_first_point = 0, lower_first_point = 0, point_count = 0;
  Rgba color = 0;
  friend bool operator==(const BandFill&, const BandFill&) = default;
};

struct RoundedRect {
  // Top-left, top-right, bottom-right, bottom-left.
  std::array<float, 4> corner_radii{};
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  Rgba fill_color = 0;
  float border_width = 0.0f;
  Rgba border_color = 0;
  friend bool operator==(const RoundedRect&, const RoundedRect&) = default;
};

// The border ring is centred on the circle's edge.
struct Circle {
  float center_x = 0.0f, center_y = 0.0f, radius = 0.0f;
  Rgba fill_color = 0;
  float border_width = 0.0f;
  Rgba border_color = 0;
  friend bool operator==(const Circle&, const Circle&) = default;
};

struct Triangle {
  PathPoint p0, p1, p2;
  Rgba color = 0;
  friend bool operator==(const Triangle&, const Triangle&) = default;
};

struct GradientRect {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  Rgba top_color = 0, bottom_color = 0;
  friend bool operator==(const GradientRect&, const GradientRect&) = default;
};

enum class TextAlign : std::uint8_t { Left = 0, Center = 1, Right = 2 };

// y is the vertical middle of the line box; align anchors x. font_family is a
// comma-separated family list, empty for the system UI font.
struct Text {
  std::string text;
  std::string font_family;
  float x = 0.0f, y = 0.0f;
  Rgba color = 0;
  float size = 0.0f;
  std::uint16_t weight = 400;
  std::uint8_t italic = 0;
  std::uint8_t align = 0;
  friend bool operator==(const Text&, const Text&) = default;
};

// Immutable RGBA8 pixels, row-major; shared between commands and caches.
using PixelBuffer = std::shared_ptr<const std::vector<std::uint8_t>>;

struct ImageDest {
  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  friend bool operator==(const ImageDest&, const ImageDest&) = default;
};

// Equal image ids promise equal pixels, so painters cache by the id.
struct Image {
  PixelBuffer pixels;
  std::uint64_t image_id = 0;
  std::uint32_t pixel_width = 0, pixel_height = 0;
  ImageDest dest;
  float opacity = 1.0f;
  // Compares the buffers' identity, not their bytes: two images are the same
  // command when they show the same shared pixels.
  friend bool operator==(const Image&, const Image&) = default;
};

// Tag order is the kind number.
enum class CommandKind : std::uint8_t {
  FillRect = 0,
  StrokeRect = 1,
  HorizontalLine = 2,
  VerticalLine = 3,
  Polyline = 4,
  AreaFill = 5,
  BandFill = 6,
  RoundedRect = 7,
  Circle = 8,
  Triangle = 9,
  GradientRect = 10,
  Text = 11,
  Image = 12,
};

// The handle by which the variant holds a rarely used, large kind (Text,
// Image) on the heap, so that every command stays small: lists of tens of
// thousands of bar rectangles are written per frame and their size is memory
// traffic. The handle itself is trivial, which keeps the whole variant
// trivially destructible: a list of plain kinds is emptied without visiting
// each element. RenderCommand owns the pointee and is its only user.
template <typename T>
struct HeapSlot {
  T* value = nullptr;
  friend bool operator==(const HeapSlot&, const HeapSlot&) = default;
};

class RenderCommand {
 public:
  using Variant =
      std::variant<FillRect, StrokeRect, HorizontalLine, VerticalLine, Polyline, AreaFill, BandFill,
                   RoundedRect, Circle, Triangle, GradientRect, HeapSlot<Text>, HeapSlot<Image>>;
  static_assert(std::is_trivially_destructible_v<Variant>);

  template <typename Kind>
  requires(std::is_constructible_v<Variant, Kind&&> &&
           !std::is_same_v<std::remove_cvref_t<Kind>, HeapSlot<Text>> &&
           !std::is_same_v<std::remove_cvref_t<Kind>, HeapSlot<Image>>) RenderCommand(Kind&& kind)
      : value_(std::forward<Kind>(kind)) {}  // NOLINT: implicit by design
  RenderCommand(Text text)                   // NOLINT
      : value_(HeapSlot<Text>{std::make_unique<Text>(std::move(text)).release()}) {}
  RenderCommand(Image image)  // NOLINT
      : value_(HeapSlot<Image>{std::make_unique<Image>(std::move(image)).release()}) {}

  RenderCommand(const RenderCommand& other) : value_(other.value_) { duplicate_heap_kind(); }
  // The moved-from command is left an empty FillRect.
  RenderCommand(RenderCommand&& other) noexcept : value_(std::exchange(other.value_, FillRect{})) {}
  RenderCommand& operator=(const RenderCommand& other) {
    if (this != &other) {
      RenderCommand copy(other);
      swap(copy);
    }
    return *this;
  }
  RenderCommand& operator=(RenderCommand&& other) noexcept {
    if (this != &other) {
      release();
      value_ = std::exchange(other.value_, FillRect{});
    }
    return *this;
  }
  ~RenderCommand() {
    if (value_.index() >= static_cast<std::size_t>(CommandKind::Text)) {
      release();
    }
  }

  void swap(RenderCommand& other) noexcept { std::swap(value_, other.value_); }

  CommandKind kind() const noexcept { return static_cast<CommandKind>(value_.index()); }

  template <typename Kind>
  const Kind* get_if() const noexcept {
    if constexpr (std::is_same_v<Kind, Text> || std::is_same_v<Kind, Image>) {
      const auto* slot = std::get_if<HeapSlot<Kind>>(&value_);
      return slot != nullptr ? slot->value : nullptr;
    } else {
      return std::get_if<Kind>(&value_);
    }
  }
  template <typename Kind>
  Kind* get_if() noexcept {
    return const_cast<Kind*>(std::as_const(*this).get_if<Kind>());
  }

  // Visits the command's kind; Text and Image arrive as themselves.
  template <typename Visitor>
  decltype(auto) visit(Visitor&& visitor) {
    return std::visit(
        [&](auto& kind) -> decltype(auto) {
          if constexpr (requires { kind.value; }) {
            return visitor(*kind.value);
          } else {
            return visitor(kind);
          }
        },
        value_);
  }

  // Field-by-field copy: texts are duplicated, an image's pixels are shared.
  RenderCommand clone() const { return *this; }

  friend bool operator==(const RenderCommand& a, const RenderCommand& b) {
    if (a.value_.index() != b.value_.index()) {
      return false;
    }
    if (const Text* text = a.get_if<Text>()) {
      return *text == *b.get_if<Text>();
    }
    if (const Image* image = a.get_if<Image>()) {
      return *image == *b.get_if<Image>();
    }
    return a.value_ == b.value_;
  }

 private:
  void duplicate_heap_kind() {
    if (auto* text = std::get_if<HeapSlot<Text>>(&value_)) {
      text->value = std::make_unique<Text>(*text->value).release();
    } else if (auto* image = std::get_if<HeapSlot<Image>>(&value_)) {
      image->value = std::make_unique<Image>(*image->value).release();
    }
  }
  void release() noexcept {
    if (auto* text = std::get_if<HeapSlot<Text>>(&value_)) {
      std::unique_ptr<Text> owned(text->value);
    } else if (auto* image = std::get_if<HeapSlot<Image>>(&value_)) {
      std::unique_ptr<Image> owned(image->value);
    }
    value_ = FillRect{};
  }

  Variant value_;
};

}  // namespace lumetracharts::render
