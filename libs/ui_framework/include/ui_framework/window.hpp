// A window of the application and the painting interface of its frames.
// Inside its draw callback a view paints primitives in order (quads with
// shadows, triangle paths, shaped text lines, images, SVG icons) within nested
// content masks; positions are logical pixels and the window scales them to
// device pixels. The frame is then drawn by the GPU, batched by primitive
// kind, and can be read back as RGBA pixels.
//
// UI thread only. Windows are owned by the Application; refer to them by
// WindowId across frames, since a closed window is destroyed.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/deadline.hpp"
#include "foundation/result.hpp"
#include "ui_framework/color.hpp"
#include "ui_framework/geometry.hpp"
#include "ui_framework/image.hpp"
#include "ui_framework/input.hpp"
#include "ui_framework/path.hpp"
#include "ui_framework/svg.hpp"
#include "ui_framework/text_system.hpp"

namespace torvelane::ui {

class Application;

struct WindowId {
  std::uint32_t value = 0;
  friend bool operator==(const WindowId&, const WindowId&) = default;
};

enum class WindowBackground : std::uint8_t { Opaque, Transparent };
enum class WindowState : std::uint8_t { Normal, Maximized, Fullscreen };

struct TitlebarOptions {
  // The content extends under the title bar: the window has no system
  // decorations, the top strip drags it, and the view draws the controls at
  // `traffic_light_position`.
  bool appears_transparent = false;
  Point traffic_light_position{9.0F, 9.0F};
  float drag_height = 40.0F;
};

struct WindowPlacement {
  // Centred on the primary display, then moved by `offset`; when not centred,
  // `offset` is the window's top-left corner on the desktop.
  bool centered = true;
  Point offset;
};

struct WindowOptions {
  std::string title;
  Size size{1280.0F, 820.0F};
  WindowPlacement placement;
  WindowState state = WindowState::Normal;
  TitlebarOptions titlebar;
  bool focus = true;
  bool show = true;
  bool movable = true;
  bool resizable = true;
  bool minimizable = true;
  std::optional<Size> min_size;
  WindowBackground background = WindowBackground::Opaque;
};

struct Quad {
  Bounds bounds;
  Background background;
  Corners corner_radii;
  Edges border_widths;
  Hsla border_color = transparent_black();
  float opacity = 1.0F;
};

struct BoxShadow {
  Point offset;
  float blur_radius = 0.0F;  // CSS meaning: twice the Gaussian's sigma
  float spread_radius = 0.0F;
  Hsla color = black();
};

// The parts of an application-drawn title bar that stand for the system's:
// the caption (dragging it moves the window) and the three buttons.
enum class WindowControlArea : std::uint8_t { Drag, Minimize, Maximize, Close };
struct ControlArea {
  WindowControlArea area = WindowControlArea::Drag;
  Bounds bounds;
};

// What the system does with a press at a point of a window without system
// decorations.
enum class WindowHit : std::uint8_t {
  Normal,
  Drag,
  ResizeTopLeft,
  ResizeTop,
  ResizeTopRight,
  ResizeRight,
  ResizeBottomRight,
  ResizeBottom,
  ResizeBottomLeft,
  ResizeLeft
};

// The window buttons the window offers, by its options.
struct WindowControls {
  bool minimize = true;
  bool maximize = true;
  bool fullscreen = true;
};

enum class Grayscale : std::uint8_t { no, yes };

enum class PaintError : std::uint8_t { NotInFrame, SvgRenderFailed, EmptyBounds };
std::string_view message(PaintError error);

enum class WindowError : std::uint8_t { NoFrame };
std::string_view message(WindowError error);

struct FrameStats {
  std::uint32_t draw_calls = 0;
  std::uint32_t quads = 0;
  std::uint32_t paths = 0;
  std::uint32_t sprites = 0;
};

// The frames a window has built since it opened, and how many of them it
// presented: a frame whose scene is the one on the screen already is built
// but not drawn again.
// The fastest any animation draws: 60 frames a second, whatever the display.
inline constexpr foundation::Duration MIN_FRAME_INTERVAL =
    std::chrono::duration_cast<foundation::Duration>(std::chrono::nanoseconds(1'000'000'000 / 60));

struct FrameCounts {
  std::uint64_t built = 0;
  std::uint64_t presented = 0;
};

class Window {
 public:
  using DrawFn = std::function<void(Window&)>;

  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  WindowId id() const;
  const std::string& title() const;
  // The top-left corner on the desktop, as the window system reports it.
  Point position() const;
  // The drawable area in logical pixels.
  Size content_size() const;
  Bounds content_bounds() const { return {{0.0F, 0.0F}, content_size()}; }
  float scale_factor() const;
  const WindowOptions& options() const;

  void set_draw(DrawFn draw);
  // Asked when the user closes the window; returning false keeps it open.
  void on_close_requested(std::function<bool(Window&)> callback);
  // A frame is drawn on the next turn of the event loop.
  void request_frame();
  // Whether a frame was asked for and not yet drawn.
  bool frame_requested() const;
  // The display's refresh period, and never less than MIN_FRAME_INTERVAL: the
  // least time between two frames of an animation. An offscreen window, or a
  // display that names no rate, refreshes at 60 Hz.
  foundation::Duration refresh_interval() const;

  // Receives the window's keyboard, mouse and text events.
  void set_input_handler(std::function<void(const InputEvent&)> handler);
  // Hands `event` to the input handler as if the platform had sent it
  // (headless tests simulate the user this way).
  void dispatch_input(const InputEvent& event);

  void minimize();
  void maximize();
  void restore();
  void set_fullscreen(bool fullscreen);
  bool is_fullscreen() const;
  bool is_maximized() const;
  bool is_minimized() const;
  // The window has the keyboard focus: it is the one the user works in.
  bool is_active() const;
  // Closes after the current turn of the loop; the window is then destroyed.
  void close();

  // The control areas the view drew this frame. Once a view names any, only
  // its Drag areas drag the window (the drag strip no longer applies).
  void set_control_areas(std::vector<ControlArea> areas);
  // Resize borders first (when resizable), then the caption.
  WindowHit hit_test(Point point) const;
  WindowControls window_controls() const;

  // Headless windows have no display to take a scale from; this sets it, as
  // a move to another display would, and notifies observers.
  void set_offscreen_scale_factor(float scale);
  // Nor a window manager to give or take the focus: this does, as the user
  // switching windows would, and asks for a frame. Headless windows start
  // active when opened focused and shown. (Maximising, minimising and restoring work
  // on them too: they keep the state they are asked for.)
  void set_offscreen_active(bool active);

  // Draws a frame now (the draw callback, then the GPU).
  void draw_now();
  // The last drawn frame as straight-alpha RGBA at device resolution.
  foundation::Result<RgbaImage, WindowError> capture();
  const FrameStats& last_frame_stats() const;
  const FrameCounts& frame_counts() const;

  // ---- painting, only inside the draw callback ----
  void paint_quad(const Quad& quad);
  // Shadows of a box with these bounds and radii, drawn in the order given.
  void paint_shadows(const Bounds& bounds, const Corners& corner_radii, std::span<const BoxShadow> shadows);
  // A gradient runs over the path's bounds.
  void paint_path(const Path& path, const Background& background);
  // The line's glyphs and decorations; the baseline sits at `origin.y` plus
  // half the room `line_height` leaves around ascent and descent, plus ascent.
  foundation::Result<void, PaintError> paint_line(const ShapedLine& line, Point origin, float line_height);
  foundation::Result<void, PaintError> paint_image(const Bounds& bounds, const Corners& corner_radii,
                                                   std::shared_ptr<const RenderImage> image,
                                                   Grayscale grayscale = Grayscale::no);
  // A monochrome SVG drawn as a mask tinted with `color`, rotated by
  // `rotation_turns` of a full turn around the centre of `bounds`.
  foundation::Result<void, PaintError> paint_svg(const Bounds& bounds, const SvgDocument& svg, Hsla color,
                                                 float rotation_turns = 0.0F);
  // The pushed rectangle is intersected with the current mask.
  void push_content_mask(const Bounds& mask);
  void pop_content_mask();

  struct Impl;
  explicit Window(std::unique_ptr<Impl> impl);
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvelane::ui
