// RenderCommand: the thirteen drawing command kinds that the frame builder and
// the chart host write and the frame painter reads. All geometry is in device
// pixels from the top-left corner of the chart surface; kinds 0 to 3 are whole
// pixels, the others f32. Colours are 0xRRGGBBAA with straight alpha. Commands
// are plain values; an Image shares its immutable pixel buffer by reference count.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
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

// The corner radii and the border width share one word in fixed point, so
// that a rounded rectangle is no larger than a triangle and every plain
// command fits 32 bytes. The radii are kept in a step of 1/8, 1/4, 1/2 or 1
// pixel, the finest in which the largest fits 63 steps: off by at most 1/16
// pixel, or by less than 1/63 of the largest radius, which is within the 1/52
// of a radius by which the painter's four-chord corner arcs fall inside the
// circle. The border width is kept in eighths of a pixel. Values above
// MAX_CORNER_RADIUS and MAX_BORDER_WIDTH are clamped, negative or NaN ones
// become 0; label radii and borders stay far inside both at pixel ratios up
// to 4.
struct RoundedRect {
  static constexpr float MAX_CORNER_RADIUS = 63.0f;
  static constexpr float MAX_BORDER_WIDTH = 7.875f;

  float x = 0.0f, y = 0.0f, width = 0.0f, height = 0.0f;
  Rgba fill_color = 0;
  Rgba border_color = 0;

  RoundedRect() = default;
  // Top-left, top-right, bottom-right, bottom-left.
  RoundedRect(std::array<float, 4> radii, float left, float top, float w, float h, Rgba fill, float border,
              Rgba border_rgba) noexcept
      : x(left), y(top), width(w), height(h), fill_color(fill), border_color(border_rgba) {
    set_corner_radii(radii);
    set_border_width(border);
  }

  std::array<float, 4> corner_radii() const noexcept {
    const float step = radius_step(static_cast<unsigned>(shape_ >> RADIUS_SCALE_SHIFT) & 3u);
    std::array<float, 4> radii{};
    for (unsigned i = 0; i < 4; ++i) {
      radii[i] = static_cast<float>((shape_ >> (6 * i)) & 63u) * step;
    }
    return radii;
  }
  void set_corner_radii(std::array<float, 4> radii) noexcept {
    float largest = 0.0f;
    for (float& radius : radii) {
      radius = radius > 0.0f ? std::min(radius, MAX_CORNER_RADIUS) : 0.0f;
      largest = std::max(largest, radius);
    }
    unsigned scale = 0;
    while (scale < 3 && largest > 63.0f * radius_step(scale)) {
      ++scale;
    }
    const float step = radius_step(scale);
    std::uint32_t shape = (shape_ & BORDER_MASK) | (scale << RADIUS_SCALE_SHIFT);
    for (unsigned i = 0; i < 4; ++i) {
      shape |= static_cast<std::uint32_t>(radii[i] / step + 0.5f) << (6 * i);
    }
    shape_ = shape;
  }

  float border_width() const noexcept { return static_cast<float>(shape_ >> BORDER_SHIFT) * 0.125f; }
  void set_border_width(float border) noexcept {
    const float clamped = border > 0.0f ? std::min(border, MAX_BORDER_WIDTH) : 0.0f;
    shape_ = (shape_ & ~BORDER_MASK) | (static_cast<std::uint32_t>(clamped * 8.0f + 0.5f) << BORDER_SHIFT);
  }

  friend bool operator==(const RoundedRect&, const RoundedRect&) = default;

 private:
  static constexpr unsigned RADIUS_SCALE_SHIFT = 24;
  static constexpr unsigned BORDER_SHIFT = 26;
  static constexpr std::uint32_t BORDER_MASK = 63u << BORDER_SHIFT;
  static constexpr float radius_step(unsigned scale) noexcept {
    return static_cast<float>(1u << scale) * 0.125f;
  }

  // Bits 0-23 the four radii, 6 bits each in corner order; 24-25 their step;
  // 26-31 the border width.
  std::uint32_t shape_ = 0;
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

namespace detail {
// A Text command's payload, taken from the spares this thread's commands
// gave back, whose strings keep their storage: the labels a chart builds
// again on every change then cost the heap nothing once warm. A payload a
// command gives back becomes a spare of the thread it goes on.
Text* acquire_text(const Text& text);
Text* acquire_text(Text&& text);
void release_text(Text* text) noexcept;
}  // namespace detail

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

// A command stores its kind in place when the kind holds only plain numbers:
// lists of tens of thousands of bar rectangles are written per frame and
// their size is memory traffic, so every command is 32 bytes. Text and Image
// (strings, a shared buffer) live on the heap behind a pointer the command
// owns. The pointer is kept in two 4-byte words so that it does not raise
// the command's alignment, which would pad it to 40 bytes.
class RenderCommand {
 public:
  // An empty FillRect.
  RenderCommand() noexcept { construct(FillRect{}); }
  RenderCommand(FillRect kind) noexcept { construct(kind); }        // NOLINT: implicit by design
  RenderCommand(StrokeRect kind) noexcept { construct(kind); }      // NOLINT
  RenderCommand(HorizontalLine kind) noexcept { construct(kind); }  // NOLINT
  RenderCommand(VerticalLine kind) noexcept { construct(kind); }    // NOLINT
  RenderCommand(Polyline kind) noexcept { construct(kind); }        // NOLINT
  RenderCommand(AreaFill kind) noexcept { construct(kind); }        // NOLINT
  RenderCommand(BandFill kind) noexcept { construct(kind); }        // NOLINT
  RenderCommand(RoundedRect kind) noexcept { construct(kind); }     // NOLINT
  RenderCommand(Circle kind) noexcept { construct(kind); }          // NOLINT
  RenderCommand(Triangle kind) noexcept { construct(kind); }        // NOLINT
  RenderCommand(GradientRect kind) noexcept { construct(kind); }    // NOLINT
  RenderCommand(const Text& text) {                                 // NOLINT
    kind_ = CommandKind::Text;
    store(detail::acquire_text(text));
  }
  RenderCommand(Text&& text) {  // NOLINT
    kind_ = CommandKind::Text;
    store(detail::acquire_text(std::move(text)));
  }
  RenderCommand(Image image) {  // NOLINT
    kind_ = CommandKind::Image;
    store(std::make_unique<Image>(std::move(image)).release());
  }

  RenderCommand(const RenderCommand& other) : payload_(other.payload_), kind_(other.kind_) {
    duplicate_heap_kind();
  }
  // The moved-from command is left an empty FillRect.
  RenderCommand(RenderCommand&& other) noexcept : payload_(other.payload_), kind_(other.kind_) {
    other.construct(FillRect{});
  }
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
      payload_ = other.payload_;
      kind_ = other.kind_;
      other.construct(FillRect{});
    }
    return *this;
  }
  ~RenderCommand() { release(); }

  void swap(RenderCommand& other) noexcept {
    std::swap(payload_, other.payload_);
    std::swap(kind_, other.kind_);
  }

  CommandKind kind() const noexcept { return kind_; }

  template <typename Kind>
  const Kind* get_if() const noexcept {
    if (kind_ != kind_of<Kind>()) {
      return nullptr;
    }
    if constexpr (std::is_same_v<Kind, Text> || std::is_same_v<Kind, Image>) {
      return static_cast<const Kind*>(heap_pointer());
    } else {
      return reinterpret_cast<const Kind*>(&payload_);
    }
  }
  template <typename Kind>
  Kind* get_if() noexcept {
    return const_cast<Kind*>(std::as_const(*this).get_if<Kind>());
  }

  // Visits the command's kind; Text and Image arrive as themselves.
  template <typename Visitor>
  decltype(auto) visit(Visitor&& visitor) {
    switch (kind_) {
      case CommandKind::StrokeRect:
        return visitor(*get_if<StrokeRect>());
      case CommandKind::HorizontalLine:
        return visitor(*get_if<HorizontalLine>());
      case CommandKind::VerticalLine:
        return visitor(*get_if<VerticalLine>());
      case CommandKind::Polyline:
        return visitor(*get_if<Polyline>());
      case CommandKind::AreaFill:
        return visitor(*get_if<AreaFill>());
      case CommandKind::BandFill:
        return visitor(*get_if<BandFill>());
      case CommandKind::RoundedRect:
        return visitor(*get_if<RoundedRect>());
      case CommandKind::Circle:
        return visitor(*get_if<Circle>());
      case CommandKind::Triangle:
        return visitor(*get_if<Triangle>());
      case CommandKind::GradientRect:
        return visitor(*get_if<GradientRect>());
      case CommandKind::Text:
        return visitor(*get_if<Text>());
      case CommandKind::Image:
        return visitor(*get_if<Image>());
      case CommandKind::FillRect:
        break;
    }
    return visitor(*get_if<FillRect>());
  }

  // Field-by-field copy: texts are duplicated, an image's pixels are shared.
  RenderCommand clone() const { return *this; }

  friend bool operator==(const RenderCommand& a, const RenderCommand& b) {
    if (a.kind_ != b.kind_) {
      return false;
    }
    switch (a.kind_) {
      case CommandKind::FillRect:
        return *a.get_if<FillRect>() == *b.get_if<FillRect>();
      case CommandKind::StrokeRect:
        return *a.get_if<StrokeRect>() == *b.get_if<StrokeRect>();
      case CommandKind::HorizontalLine:
        return *a.get_if<HorizontalLine>() == *b.get_if<HorizontalLine>();
      case CommandKind::VerticalLine:
        return *a.get_if<VerticalLine>() == *b.get_if<VerticalLine>();
      case CommandKind::Polyline:
        return *a.get_if<Polyline>() == *b.get_if<Polyline>();
      case CommandKind::AreaFill:
        return *a.get_if<AreaFill>() == *b.get_if<AreaFill>();
      case CommandKind::BandFill:
        return *a.get_if<BandFill>() == *b.get_if<BandFill>();
      case CommandKind::RoundedRect:
        return *a.get_if<RoundedRect>() == *b.get_if<RoundedRect>();
      case CommandKind::Circle:
        return *a.get_if<Circle>() == *b.get_if<Circle>();
      case CommandKind::Triangle:
        return *a.get_if<Triangle>() == *b.get_if<Triangle>();
      case CommandKind::GradientRect:
        return *a.get_if<GradientRect>() == *b.get_if<GradientRect>();
      case CommandKind::Text:
        return *a.get_if<Text>() == *b.get_if<Text>();
      case CommandKind::Image:
        return *a.get_if<Image>() == *b.get_if<Image>();
    }
    return false;
  }

 private:
  union Payload {
    Payload() noexcept {}
    FillRect fill_rect;
    StrokeRect stroke_rect;
    HorizontalLine horizontal_line;
    VerticalLine vertical_line;
    Polyline polyline;
    AreaFill area_fill;
    BandFill band_fill;
    RoundedRect rounded_rect;
    Circle circle;
    Triangle triangle;
    GradientRect gradient_rect;
    std::uint32_t heap_words[2];
  };
  static_assert(std::is_trivially_copyable_v<Payload> && std::is_trivially_destructible_v<Payload>);

  template <typename Kind>
  static constexpr CommandKind kind_of() noexcept {
    if constexpr (std::is_same_v<Kind, FillRect>) {
      return CommandKind::FillRect;
    } else if constexpr (std::is_same_v<Kind, StrokeRect>) {
      return CommandKind::StrokeRect;
    } else if constexpr (std::is_same_v<Kind, HorizontalLine>) {
      return CommandKind::HorizontalLine;
    } else if constexpr (std::is_same_v<Kind, VerticalLine>) {
      return CommandKind::VerticalLine;
    } else if constexpr (std::is_same_v<Kind, Polyline>) {
      return CommandKind::Polyline;
    } else if constexpr (std::is_same_v<Kind, AreaFill>) {
      return CommandKind::AreaFill;
    } else if constexpr (std::is_same_v<Kind, BandFill>) {
      return CommandKind::BandFill;
    } else if constexpr (std::is_same_v<Kind, RoundedRect>) {
      return CommandKind::RoundedRect;
    } else if constexpr (std::is_same_v<Kind, Circle>) {
      return CommandKind::Circle;
    } else if constexpr (std::is_same_v<Kind, Triangle>) {
      return CommandKind::Triangle;
    } else if constexpr (std::is_same_v<Kind, GradientRect>) {
      return CommandKind::GradientRect;
    } else if constexpr (std::is_same_v<Kind, Text>) {
      return CommandKind::Text;
    } else {
      static_assert(std::is_same_v<Kind, Image>, "not a command kind");
      return CommandKind::Image;
    }
  }

  template <typename Kind>
  void construct(const Kind& kind) noexcept {
    ::new (static_cast<void*>(&payload_)) Kind(kind);
    kind_ = kind_of<Kind>();
  }
  void* heap_pointer() const noexcept {
    void* pointer = nullptr;
    std::memcpy(&pointer, payload_.heap_words, sizeof pointer);
    return pointer;
  }
  void store(void* pointer) noexcept { std::memcpy(payload_.heap_words, &pointer, sizeof pointer); }

  void duplicate_heap_kind() {
    if (kind_ == CommandKind::Text) {
      store(detail::acquire_text(*get_if<Text>()));
    } else if (kind_ == CommandKind::Image) {
      store(std::make_unique<Image>(*get_if<Image>()).release());
    }
  }
  void release() noexcept {
    if (kind_ == CommandKind::Text) {
      detail::release_text(get_if<Text>());
    } else if (kind_ == CommandKind::Image) {
      std::unique_ptr<Image> owned(get_if<Image>());
    }
  }

  Payload payload_;
  CommandKind kind_ = CommandKind::FillRect;
};

static_assert(sizeof(RenderCommand) == 32);

}  // namespace lumetracharts::render
