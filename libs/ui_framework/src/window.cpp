/*
 * Opens native windows through SDL and turns paint calls into a GPU scene that is redrawn only
 * where it changed. Application::open_window builds the Impl, creates the SDL window and hands it
 * to a Window owned by the application. draw_frame then runs the draw callback, in which the paint
 * functions scale logical coordinates to device pixels, clip them to the current mask and append
 * instances to the scene. The finished scene is compared with what was last presented, and the
 * result reaches the screen by a back-buffer copy or by a swap. Paint calls add nothing outside
 * that callback, and headless windows keep their state in fields instead of asking SDL.
 */
#include "ui_framework/window.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "application_impl.hpp"
#include "x11_window.hpp"

namespace torvelane::ui {

// The switch has no default, so a compiler can warn when an enumerator is added; the last return
// serves values outside the enumeration.
std::string_view message(PaintError error) {
  switch (error) {
    case PaintError::NotInFrame:
      return "painting happens only inside a window's draw callback";
    case PaintError::SvgRenderFailed:
      return "the SVG document cannot be rasterised";
    case PaintError::EmptyBounds:
      return "nothing to paint in empty bounds";
  }
  return "unknown paint error";
}

std::string_view message(WindowError error) {
  switch (error) {
    case WindowError::NoFrame:
      return "the window has not drawn a frame yet";
  }
  return "unknown window error";
}

namespace {

// Glyphs are rasterised at horizontal offsets of 0, 1/4, 1/2 and 3/4 of a pixel, so one glyph at
// one size takes up to four atlas tiles.
constexpr int SUBPIXEL_VARIANTS = 4;
// In logical units, since Window::hit_test compares it with logical_size.
constexpr int RESIZE_BORDER = 6;

// Scales each channel by the final alpha; only that alpha is clamped. Pure red with alpha 0.5 at
// opacity 0.5 gives {0.25, 0, 0, 0.25}.
void premultiplied(const Hsla& color, float opacity, float out[4]) {
  const Rgba c = color.to_rgba();
  const float a = std::clamp(c.a * opacity, 0.0F, 1.0F);
  out[0] = c.r * a;
  out[1] = c.g * a;
  out[2] = c.b * a;
  out[3] = a;
}

// A solid fill leaves params at zero, so params[0] tells the two kinds apart: 0 for solid, 1 for a
// gradient. Any other kind is treated as a gradient of exactly two stops, with its angle turned
// into radians.
detail::GpuBackground gpu_background(const Background& bg, float opacity) {
  detail::GpuBackground out{};
  if (bg.kind == Background::Kind::Solid) {
    premultiplied(bg.solid, opacity, out.color0);
    premultiplied(bg.solid, opacity, out.color1);
    return out;
  }
  premultiplied(bg.stops[0].color, opacity, out.color0);
  premultiplied(bg.stops[1].color, opacity, out.color1);
  out.params[0] = 1.0F;
  out.params[1] = bg.angle_degrees * std::numbers::pi_v<float> / 180.0F;
  out.params[2] = bg.stops[0].percentage;
  out.params[3] = bg.stops[1].percentage;
  return out;
}

// Rectangles go to the GPU as x, y, width, height, not as two corners.
void put(float out[4], const Bounds& b) {
  out[0] = b.origin.x;
  out[1] = b.origin.y;
  out[2] = b.size.width;
  out[3] = b.size.height;
}

Quad solid_quad(const Bounds& bounds, Hsla color) {
  Quad quad;
  quad.bounds = bounds;
  quad.background = Background::solid_color(color);
  return quad;
}

// SDL's X11 driver asks when the left button goes down, and a press it is
// told to resize with goes to the window manager, not to us. The caption's
// presses stay ours (see caption_pointer).
SDL_HitTestResult hit_test(SDL_Window*, const SDL_Point* point, void* data) {
  // data is the Window that open_window registered, so that object must keep its address for as
  // long as the SDL window can call back.
  auto& window = *static_cast<Window*>(data);
  switch (window.hit_test({static_cast<float>(point->x), static_cast<float>(point->y)})) {
    case WindowHit::ResizeTopLeft:
      return SDL_HITTEST_RESIZE_TOPLEFT;
    case WindowHit::ResizeTop:
      return SDL_HITTEST_RESIZE_TOP;
    case WindowHit::ResizeTopRight:
      return SDL_HITTEST_RESIZE_TOPRIGHT;
    case WindowHit::ResizeRight:
      return SDL_HITTEST_RESIZE_RIGHT;
    case WindowHit::ResizeBottomRight:
      return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    case WindowHit::ResizeBottom:
      return SDL_HITTEST_RESIZE_BOTTOM;
    case WindowHit::ResizeBottomLeft:
      return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    case WindowHit::ResizeLeft:
      return SDL_HITTEST_RESIZE_LEFT;
    case WindowHit::Normal:
    case WindowHit::Drag:
      break;
  }
  return SDL_HITTEST_NORMAL;
}

}  // namespace

// Creates the window and returns its id, while the application keeps the object. The steps depend
// on each other: the class is set before showing, the Window exists before its address goes to the
// hit test, and the context is current before the swap interval is set.
foundation::Result<WindowId, PlatformError> Application::open_window(const WindowOptions& options,
                                                                     Window::DrawFn draw) {
  auto w = std::make_unique<Window::Impl>();
  w->app = this;
  w->options = options;
  w->title = options.title;
  w->draw = std::move(draw);
  w->headless = impl_->headless;
  w->logical_size = options.size;
  // Starting values for the state a headless window reports through is_active and is_maximized.
  w->offscreen_active = options.focus && options.show;
  w->offscreen_maximized = options.state == WindowState::Maximized;
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
  flags |= options.show ? SDL_WINDOW_SHOWN : SDL_WINDOW_HIDDEN;
  if (options.resizable)
    flags |= SDL_WINDOW_RESIZABLE;
  if (options.titlebar.appears_transparent)
    flags |= SDL_WINDOW_BORDERLESS;
  if (options.state == WindowState::Maximized)
    flags |= SDL_WINDOW_MAXIMIZED;
  if (options.state == WindowState::Fullscreen)
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  // A size that rounds to zero, such as 0.4, becomes 1, so SDL is not asked for an empty window.
  const int width = std::max(1, static_cast<int>(std::lround(options.size.width)));
  const int height = std::max(1, static_cast<int>(std::lround(options.size.height)));
  int x = static_cast<int>(std::lround(options.placement.offset.x));
  int y = static_cast<int>(std::lround(options.placement.offset.y));
  SDL_Rect display{};
  // When centred, the offset shifts the window from the middle of display 0: 800 wide on a 1920
  // display at 0 gives x = 560 plus the offset. If the display cannot be read, the offset stands
  // alone as the position.
  if (options.placement.centered && SDL_GetDisplayBounds(0, &display) == 0) {
    x += display.x + (display.w - width) / 2;
    y += display.y + (display.h - height) / 2;
  }
  // A window manager reads the class when the window is mapped: a named
  // window is shown only once it carries its class.
  const bool named = impl_->identity && !impl_->identity->id.empty() && !impl_->headless;
  const bool show_after_naming = named && options.show;
  if (show_after_naming)
    flags = (flags & ~static_cast<Uint32>(SDL_WINDOW_SHOWN)) | SDL_WINDOW_HIDDEN;
  w->sdl = SDL_CreateWindow(options.title.c_str(), x, y, width, height, flags);
  // Returning here destroys the half-built Impl, whose destructor skips a null SDL window.
  if (w->sdl == nullptr)
    return foundation::fail(PlatformError::WindowCreateFailed);
  if (named)
    detail::set_window_class(w->sdl, impl_->identity->id);
  if (show_after_naming)
    SDL_ShowWindow(w->sdl);
  if (options.min_size)
    SDL_SetWindowMinimumSize(w->sdl, static_cast<int>(options.min_size->width),
                             static_cast<int>(options.min_size->height));
  if (options.focus && options.show && !w->headless)
    SDL_RaiseWindow(w->sdl);
  w->id = WindowId{SDL_GetWindowID(w->sdl)};
  auto window = std::make_unique<Window>(std::move(w));
  // The Window stays where it is (the application holds it by pointer), so
  // the hit test may keep its address.
  if (options.titlebar.appears_transparent && !impl_->headless)
    SDL_SetWindowHitTest(window->impl().sdl, &hit_test, window.get());
  // Replaces the requested size with the one SDL reports and derives the scale from it; a headless
  // window keeps what it was given.
  window->impl().refresh_scale();
  if (!impl_->headless) {
    // The swap interval applies to the current context, so this has to come first.
    impl_->make_current(window->impl().sdl);
    SDL_GL_SetSwapInterval(1);
    // Decides how draw_frame works for this window: straight into a back buffer that is copied
    // out, or into a separate target that is presented with a swap.
    window->impl().keeps_back_buffer = detail::can_copy_back_buffer(window->impl().sdl);
  }
  // Read before the move below, which leaves the local pointer null.
  const WindowId id = window->id();
  impl_->windows.push_back(std::move(window));
  return id;
}

// The render target goes before the SDL window, while there is still a drawable behind the
// context. Windows that keep their back buffer have framebuffer 0 and skip the first step.
Window::Impl::~Impl() {
  // The application makes its context current before destroying windows.
  if (kept.framebuffer != 0)
    app->impl().renderer->destroy_target(kept);
  if (sdl != nullptr)
    SDL_DestroyWindow(sdl);
}

// Returns 2 when this press completes a double click on the caption, otherwise 1. A first press
// also arms a possible window move, which caption_pointer starts or drops.
int Window::Impl::caption_press_clicks(Point at, Uint32 ticks) {
  // Within the time and distance SDL counts the clicks of its presses by.
  const auto hint = [](const char* name, int otherwise) {
    // An unset or empty hint falls back to the given number: 32 pixels for the radius, 500
    // milliseconds for the time.
    const char* value = SDL_GetHint(name);
    return value != nullptr && *value != '\0' ? SDL_atoi(value) : otherwise;
  };
  const int radius = hint(SDL_HINT_MOUSE_DOUBLE_CLICK_RADIUS, 32);
  // Ticks wrap after 49 days; the unsigned difference stays right across it.
  const bool second =
      caption_press &&
      ticks - caption_press->ticks <= static_cast<Uint32>(hint(SDL_HINT_MOUSE_DOUBLE_CLICK_TIME, 500)) &&
      std::fabs(at.x - caption_press->at.x) <= static_cast<float>(radius) &&
      std::fabs(at.y - caption_press->at.y) <= static_cast<float>(radius);
  // A third press starts a move again, as after a double click on Windows.
  if (second) {
    // Forgetting the press makes a third one count as 1, and clearing the drag keeps the second
    // press from moving the window.
    caption_press.reset();
    caption_drag.reset();
    return 2;
  }
  // The press is kept for counting clicks and the drag origin for moving; they are separate
  // because a release ends the drag but must leave the press for the next click.
  caption_press = CaptionPress{ticks, at};
  caption_drag = at;
  return 1;
}

// Follows the pointer after a caption press and starts the window move once it has travelled far
// enough. Without an armed drag it does nothing.
void Window::Impl::caption_pointer(Point at, bool left_held) {
  if (!caption_drag)
    return;
  // Button released before the threshold: no move, but caption_press stays so that the next press
  // can still make a double click.
  if (!left_held) {
    caption_drag.reset();
    return;
  }
  // Windows' drag distance, four pixels either way.
  constexpr float DRAG_DISTANCE = 4.0F;
  // Each axis is tested by itself: a shift of (3, 3) still waits, while (4, 0) starts the move.
  if (std::fabs(at.x - caption_drag->x) < DRAG_DISTANCE && std::fabs(at.y - caption_drag->y) < DRAG_DISTANCE)
    return;
  // Copied out first, because the reset destroys the value. The move begins from where the button
  // went down, not from where the pointer is now.
  const Point pressed = *caption_drag;
  caption_drag.reset();
  // A move is no click: the next press starts counting anew.
  caption_press.reset();
  // SDL's window coordinates are X's on this driver.
  detail::begin_window_move(sdl, static_cast<int>(std::lround(pressed.x)),
                            static_cast<int>(std::lround(pressed.y)));
}

// Gives the frame size in device pixels. Headless, it follows from the logical size and scale, so
// 800 by 600 at 1.5 is 1200 by 900, and it is at least 1 by 1.
void Window::Impl::device_size(int& width, int& height) const {
  if (headless) {
    width = std::max(1, static_cast<int>(std::lround(logical_size.width * scale)));
    height = std::max(1, static_cast<int>(std::lround(logical_size.height * scale)));
    return;
  }
  SDL_GL_GetDrawableSize(sdl, &width, &height);
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here, where Impl is a complete type, as the unique_ptr needs in order to delete it.
Window::~Window() = default;

WindowId Window::id() const {
  return impl_->id;
}
const std::string& Window::title() const {
  return impl_->title;
}
Point Window::position() const {
  int x = 0;
  int y = 0;
  SDL_GetWindowPosition(impl_->sdl, &x, &y);
  return {static_cast<float>(x), static_cast<float>(y)};
}
Size Window::content_size() const {
  return impl_->logical_size;
}
float Window::scale_factor() const {
  return impl_->scale;
}
const WindowOptions& Window::options() const {
  return impl_->options;
}
// The new callback does not run at once; the window is only marked as needing a frame.
void Window::set_draw(DrawFn draw) {
  impl_->draw = std::move(draw);
  impl_->dirty = true;
}
void Window::on_close_requested(std::function<bool(Window&)> callback) {
  impl_->close_requested = std::move(callback);
}
const FrameCounts& Window::frame_counts() const {
  return impl_->counts;
}
void Window::request_frame() {
  impl_->dirty = true;
}
bool Window::frame_requested() const {
  return impl_->dirty;
}
// The time one refresh of the window's display takes, but not less than MIN_FRAME_INTERVAL, which
// is also the answer when the rate is unknown. At 60 Hz the division gives 16,666,666 ns before
// the conversion.
foundation::Duration Window::refresh_interval() const {
  if (impl_->headless || impl_->sdl == nullptr)
    return MIN_FRAME_INTERVAL;
  SDL_DisplayMode mode{};
  const int display = SDL_GetWindowDisplayIndex(impl_->sdl);
  // SDL reports a rate of 0 when it does not know it; the check also keeps the division below from
  // dividing by zero.
  if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0)
    return MIN_FRAME_INTERVAL;
  const auto period = std::chrono::duration_cast<foundation::Duration>(
      std::chrono::nanoseconds(1'000'000'000 / mode.refresh_rate));
  return std::max(period, MIN_FRAME_INTERVAL);
}
void Window::set_input_handler(std::function<void(const InputEvent&)> handler) {
  impl_->input = std::move(handler);
}
// Passes the event to the input handler, except for even left clicks on the caption of a window
// with a transparent title bar. Counts of 2 and 4 toggle the window's size, while 3 goes to the
// handler like a single click.
void Window::dispatch_input(const InputEvent& event) {
  // The caption is the window system's, as on Windows: a double click on it
  // maximises or restores the window, and the view never hears it.
  if (const auto* down = std::get_if<MouseDownEvent>(&event);
      down != nullptr && down->button == MouseButton::Left && down->click_count >= 2 &&
      down->click_count % 2 == 0 && impl_->options.titlebar.appears_transparent &&
      window_controls().maximize && !is_fullscreen() && hit_test(down->position) == WindowHit::Drag) {
    if (is_maximized())
      restore();
    else
      maximize();
    return;
  }
  // A copy: the handler may close this window and run the loop, which
  // destroys the window and its handler while the copy still runs.
  if (const auto input = impl_->input)
    input(event);
}
// Headless, only the flag changes and no frame is requested, unlike maximize and restore.
void Window::minimize() {
  if (impl_->headless) {
    impl_->offscreen_minimized = true;
    return;
  }
  SDL_MinimizeWindow(impl_->sdl);
}
void Window::maximize() {
  if (impl_->headless) {
    impl_->offscreen_maximized = true;
    request_frame();
    return;
  }
  SDL_MaximizeWindow(impl_->sdl);
}
// Headless, one call clears both flags, so a window that was maximised and then minimised comes
// back at neither.
void Window::restore() {
  if (impl_->headless) {
    impl_->offscreen_maximized = false;
    impl_->offscreen_minimized = false;
    request_frame();
    return;
  }
  SDL_RestoreWindow(impl_->sdl);
}
// Acts on the SDL window for headless ones too, and is_fullscreen reads that same window's flags.
// The size and scale are read again at once so that the requested frame is laid out with them.
void Window::set_fullscreen(bool fullscreen) {
  SDL_SetWindowFullscreen(impl_->sdl, fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
  impl_->refresh_scale();
  request_frame();
}
bool Window::is_fullscreen() const {
  return (SDL_GetWindowFlags(impl_->sdl) & (SDL_WINDOW_FULLSCREEN | SDL_WINDOW_FULLSCREEN_DESKTOP)) != 0;
}
bool Window::is_maximized() const {
  if (impl_->headless)
    return impl_->offscreen_maximized;
  return (SDL_GetWindowFlags(impl_->sdl) & SDL_WINDOW_MAXIMIZED) != 0;
}
bool Window::is_active() const {
  if (impl_->headless)
    return impl_->offscreen_active;
  return (SDL_GetWindowFlags(impl_->sdl) & SDL_WINDOW_INPUT_FOCUS) != 0;
}
bool Window::is_minimized() const {
  if (impl_->headless)
    return impl_->offscreen_minimized;
  return (SDL_GetWindowFlags(impl_->sdl) & SDL_WINDOW_MINIMIZED) != 0;
}
// Only sets a flag and destroys nothing itself, so the caller's reference is still valid when this
// returns.
void Window::close() {
  impl_->closing = true;
}
// Describes the last frame that was presented: draw_frame returns before updating it when the
// scene has not changed.
const FrameStats& Window::last_frame_stats() const {
  return impl_->stats;
}
// Rectangles in device pixels. The span looks into the window's own list, which the next presented
// frame clears and refills, so it should not be held across frames.
std::span<const Bounds> Window::last_frame_damage() const {
  return impl_->damaged;
}

// Ignored for windows on screen and for zero, negative, infinite or NaN values. The new device
// size takes effect in the next frame through device_size.
void Window::set_offscreen_scale_factor(float scale) {
  if (!impl_->headless || !std::isfinite(scale) || scale <= 0.0F)
    return;
  if (scale == impl_->scale)
    return;
  impl_->scale = scale;
  request_frame();
}

void Window::set_offscreen_active(bool active) {
  if (!impl_->headless || impl_->offscreen_active == active)
    return;
  impl_->offscreen_active = active;
  request_frame();
}

// Reads the window's logical size and takes the scale as drawable pixels per logical unit: 1600
// pixels across 800 units is 2.
void Window::Impl::refresh_scale() {
  // A headless window keeps the logical size it was opened with and the
  // scale it was given; its device size follows from both.
  if (headless)
    return;
  int window_w = 0;
  int window_h = 0;
  int pixel_w = 0;
  int pixel_h = 0;
  SDL_GetWindowSize(sdl, &window_w, &window_h);
  SDL_GL_GetDrawableSize(sdl, &pixel_w, &pixel_h);
  float new_scale = scale;
  logical_size = {static_cast<float>(window_w), static_cast<float>(window_h)};
  if (window_w > 0)
    new_scale = static_cast<float>(pixel_w) / static_cast<float>(window_w);
  // With a window or drawable width of zero the previous scale stays, so later scaling and
  // division by it remain valid.
  if (new_scale != scale && std::isfinite(new_scale) && new_scale > 0.0F)
    scale = new_scale;
}

// The clip for the next paint call, in device pixels: the innermost pushed mask, or the whole
// window when there is none.
Bounds Window::Impl::device_mask() const {
  if (!masks.empty())
    return masks.back();
  return Bounds{{0, 0}, logical_size}.scaled(scale);
}

Rgba Window::Impl::clear_colour() const {
  return options.background == WindowBackground::Transparent ? Rgba{0, 0, 0, 0} : Rgba{0, 0, 0, 1};
}

// Builds the scene through the draw callback, then draws and shows it if it differs from what was
// last presented. Both ways out call end_frame to match begin_frame.
void Window::Impl::draw_frame(Window& self) {
  Application::Impl& a = app->impl();
  int width = 0;
  int height = 0;
  device_size(width, height);
  // Mesa's software GLX sizes a back buffer anew only as the context comes
  // onto its drawable: a window that never swaps would go on drawing into
  // the buffer of its old size. The buffer's pixels are gone either way.
  if (keeps_back_buffer && kept.width != 0 && (kept.width != width || kept.height != height))
    a.make_current(a.context_window);
  // Another window has had the context since, so the pixels of the last frame cannot be built
  // upon. The flag also tells capture to draw them again if this frame turns out unchanged.
  if (keeps_back_buffer && a.current != sdl) {
    damage.forget();
    back_buffer_lost = true;
  }
  a.make_current(sdl);
  a.renderer->begin_frame();
  scene.begin(width, height);
  // Starts without masks, so one left unpopped by the previous frame cannot clip this one.
  masks.clear();
  frame_images.clear();
  image_pointers.clear();
  // Cleared before the callback, so a request_frame made while drawing survives and brings another
  // frame.
  dirty = false;
  in_frame = true;
  if (draw)
    draw(self);
  in_frame = false;
  scene.finish();
  // The raw pointers stay valid because frame_images holds the shared ownership until the next
  // frame begins; capture relies on both lists as well.
  for (const auto& image : frame_images)
    image_pointers.push_back(image.get());
  // A scene the screen already shows is not drawn again: an unchanged
  // window costs its render and no GPU work, no present. Exposure or a
  // resize damages what the screen holds, so the next frame is presented.
  const std::uint64_t fingerprint =
      scene.fingerprint() ^ (static_cast<std::uint64_t>(width) << 32 | static_cast<std::uint32_t>(height));
  // Counted before the early return below, so built minus presented is the number of frames that
  // changed nothing.
  ++counts.built;
  // A target made anew holds nothing; and once the mask atlas started over,
  // a sprite's texels may hold another mask than when its pixels were drawn.
  const std::uint64_t mask_epoch = a.renderer->mask_atlas_epoch();
  // A window that keeps its back buffer has no framebuffer of its own, so a zero width marks the
  // first frame instead.
  const bool made = keeps_back_buffer ? kept.width == 0 : kept.framebuffer == 0;
  if (made || kept.width != width || kept.height != height || kept_mask_epoch != mask_epoch) {
    if (keeps_back_buffer)
      kept = {0, 0, width, height};
    else
      a.renderer->resize_target(kept, width, height);
    kept_mask_epoch = mask_epoch;
    // With nothing to compare against, the frame is painted whole, and dropping the fingerprint
    // keeps the check below from skipping it.
    damage.forget();
    presented_fingerprint.reset();
  }
  // back_buffer_lost is left as it is here: the screen is still right, but the buffer may not be,
  // and capture has to know.
  if (presented_fingerprint == fingerprint) {
    a.renderer->end_frame();
    return;
  }
  a.renderer->place_paths(scene, width, height);
  // Limits the drawing to the rectangles that changed. The span is read again after damage.keep(),
  // so keep must leave the list it views intact.
  const std::span<const detail::DeviceRect> rects = damage.compare(scene);
  const detail::FrameStats gpu = a.renderer->draw(scene, kept, clear_colour(), image_pointers, rects);
  damage.keep();
  back_buffer_lost = false;  // painted whole when it was lost
  damaged.clear();
  for (const detail::DeviceRect& r : rects)
    damaged.push_back({{static_cast<float>(r.x), static_cast<float>(r.y)},
                       {static_cast<float>(r.width), static_cast<float>(r.height)}});
  stats = {gpu.draw_calls, static_cast<std::uint32_t>(scene.quads.size() + scene.shadows.size()),
           static_cast<std::uint32_t>(scene.paths.size()),
           static_cast<std::uint32_t>(scene.mono_sprites.size() + scene.poly_sprites.size()),
           gpu.redrawn_pixels};
  // Multiplied in 64 bits, so the product does not overflow int before it is narrowed.
  const auto whole = static_cast<std::uint32_t>(static_cast<std::int64_t>(width) * height);
  if (keeps_back_buffer) {
    // Only what changed goes to the screen; all of it when the window
    // system lost what it showed, whatever else the frame changed.
    if (screen_lost) {
      detail::copy_back_buffer(sdl, 0, 0, width, height);
      stats.shown_pixels = whole;
    } else {
      // Damage counts rows from the top, the copy from the bottom: in a window 600 high, a
      // rectangle at y 100 and 50 high is copied from row 450.
      for (const detail::DeviceRect& r : rects)
        detail::copy_back_buffer(sdl, r.x, height - r.y - r.height, r.width, r.height);
      stats.shown_pixels = gpu.redrawn_pixels;
    }
    screen_lost = false;
  } else if (!headless) {
    // The back buffer is undefined after a swap: the kept frame goes in whole.
    a.renderer->present(kept);
    SDL_GL_SwapWindow(sdl);
    stats.shown_pixels = whole;
  }
  ++counts.presented;
  counts.redrawn_pixels += gpu.redrawn_pixels;
  counts.shown_pixels += stats.shown_pixels;
  // Recorded only after the frame has gone out, so the next frame is compared with what was really
  // presented. A headless frame takes neither branch above and stays in its target for capture.
  presented_fingerprint = fingerprint;
  has_frame = true;
  a.renderer->end_frame();
}

void Window::draw_now() {
  impl_->draw_frame(*this);
}

// Once set, the areas replace the drag_height rule in hit_test. An empty list counts as set and
// leaves the window without a caption.
void Window::set_control_areas(std::vector<ControlArea> areas) {
  impl_->control_areas = std::move(areas);
}

// Says what a press at a logical point does. Resize borders are tested before the caption, so the
// top six units of a resizable window resize it even above a drag area.
WindowHit Window::hit_test(Point p) const {
  const Impl& w = *impl_;
  const Size size = w.logical_size;
  const auto border = static_cast<float>(RESIZE_BORDER);
  if (w.options.resizable && !is_maximized() && !is_fullscreen()) {
    // In a window 800 wide, x below 6 is the left border and x from 794 on is the right.
    const bool left = p.x < border;
    const bool right = p.x >= size.width - border;
    const bool top = p.y < border;
    const bool bottom = p.y >= size.height - border;
    // Corners come before sides: a point in a corner lies in two borders and would otherwise be
    // taken for just one of them.
    if (top && left)
      return WindowHit::ResizeTopLeft;
    if (top && right)
      return WindowHit::ResizeTopRight;
    if (bottom && left)
      return WindowHit::ResizeBottomLeft;
    if (bottom && right)
      return WindowHit::ResizeBottomRight;
    if (top)
      return WindowHit::ResizeTop;
    if (bottom)
      return WindowHit::ResizeBottom;
    if (left)
      return WindowHit::ResizeLeft;
    if (right)
      return WindowHit::ResizeRight;
  }
  // An immovable window has no caption at all, so a double click there goes to the input handler
  // too.
  if (!w.options.movable)
    return WindowHit::Normal;
  if (w.control_areas) {
    // Later areas are drawn over earlier ones: the topmost decides.
    for (auto it = w.control_areas->rbegin(); it != w.control_areas->rend(); ++it)
      if (it->bounds.contains(p))
        return it->area == WindowControlArea::Drag ? WindowHit::Drag : WindowHit::Normal;
    return WindowHit::Normal;
  }
  // Without control areas the caption is the strip above drag_height; a height of zero gives none
  // inside the window.
  return p.y >= w.options.titlebar.drag_height ? WindowHit::Normal : WindowHit::Drag;
}

WindowControls Window::window_controls() const {
  const WindowOptions& o = impl_->options;
  return {o.minimizable, o.resizable, o.resizable};
}

// Reads back the last frame drawn and fails if there has been none. A window with its own target
// is read directly, since other windows do not draw into it.
foundation::Result<RgbaImage, WindowError> Window::capture() {
  Impl& w = *impl_;
  if (!w.has_frame)
    return foundation::fail(WindowError::NoFrame);
  Application::Impl& a = w.app->impl();
  // Has to be read before make_current, which would make the comparison pointless.
  const bool elsewhere = a.current != w.sdl;
  a.make_current(w.sdl);
  if (w.keeps_back_buffer && (elsewhere || w.back_buffer_lost)) {
    // The back buffer lost the frame while the context drew elsewhere: the
    // frame's scene is drawn whole into it again (the screen still shows
    // it). Its glyphs are where the mask atlas held them then: a test reads
    // a window back before another one makes the atlas start over.
    const detail::DeviceRect whole{0, 0, w.kept.width, w.kept.height};
    (void)a.renderer->draw(w.scene, w.kept, w.clear_colour(), w.image_pointers,
                           std::span<const detail::DeviceRect>(&whole, 1));
    w.back_buffer_lost = false;
  }
  return a.renderer->read_pixels(w.kept);
}

// Stores the mask already scaled and cut to the one below it, so nested masks can only narrow. At
// scale 1, a mask from (0,0) to (100,100) followed by one from (50,50) to (150,150) leaves (50,50)
// to (100,100). Empty results are pushed as well, which keeps pushes and pops paired.
void Window::push_content_mask(const Bounds& mask) {
  impl_->masks.push_back(impl_->device_mask().intersect(mask.scaled(impl_->scale)));
}

// A pop too many is ignored and the whole window stays the clip.
void Window::pop_content_mask() {
  if (!impl_->masks.empty())
    impl_->masks.pop_back();
}

// Takes logical bounds and returns silently outside the draw callback or when nothing would show.
// The opacity applies to both fill and border.
void Window::paint_quad(const Quad& quad) {
  Impl& w = *impl_;
  if (!w.in_frame || quad.bounds.is_empty())
    return;
  const Bounds clip = w.device_mask();
  if (clip.is_empty())
    return;
  detail::QuadInstance q{};
  put(q.bounds, quad.bounds.scaled(w.scale));
  put(q.clip, clip);
  q.background = gpu_background(quad.background, quad.opacity);
  const float s = w.scale;
  const Corners& r = quad.corner_radii;
  // Radii run clockwise from the top left, border widths clockwise from the top; both arrays
  // follow that order.
  const float radii[4] = {r.top_left * s, r.top_right * s, r.bottom_right * s, r.bottom_left * s};
  std::copy(radii, radii + 4, q.radii);
  const Edges& e = quad.border_widths;
  const float widths[4] = {e.top * s, e.right * s, e.bottom * s, e.left * s};
  std::copy(widths, widths + 4, q.border_widths);
  premultiplied(quad.border_color, quad.opacity, q.border_color);
  // The quad's geometry reaches one pixel out for its anti-aliased edge.
  w.scene.push_quad(q, quad.bounds.scaled(s).dilated(1.0F).intersect(clip));
}

void Window::paint_shadows(const Bounds& bounds, const Corners& corner_radii,
                           std::span<const BoxShadow> shadows) {
  Impl& w = *impl_;
  if (!w.in_frame)
    return;
  const Bounds clip = w.device_mask();
  if (clip.is_empty())
    return;
  const float s = w.scale;
  for (const BoxShadow& shadow : shadows) {
    // The spread grows the box on all sides around its offset: bounds at x 0 and 100 wide, with
    // offset 2 and spread 4, become x -2 and 108 wide.
    const Bounds box{
        {bounds.origin.x + shadow.offset.x - shadow.spread_radius,
         bounds.origin.y + shadow.offset.y - shadow.spread_radius},
        {bounds.size.width + 2 * shadow.spread_radius, bounds.size.height + 2 * shadow.spread_radius}};
    // A negative spread can shrink the box to nothing; the other shadows are still painted.
    if (box.is_empty())
      continue;
    detail::ShadowInstance out{};
    put(out.bounds, box.scaled(s));
    put(out.clip, clip);
    const float spread = shadow.spread_radius;
    // Corners grow and shrink with the spread, but a negative spread stops at a square corner.
    const float radii[4] = {std::max(corner_radii.top_left + spread, 0.0F) * s,
                            std::max(corner_radii.top_right + spread, 0.0F) * s,
                            std::max(corner_radii.bottom_right + spread, 0.0F) * s,
                            std::max(corner_radii.bottom_left + spread, 0.0F) * s};
    std::copy(radii, radii + 4, out.radii);
    premultiplied(shadow.color, 1.0F, out.color);
    // Sigma is half the blur radius in device pixels. The extent below adds three sigmas and a
    // pixel: blur 8 at scale 2 gives sigma 8 and a reach of 25.
    out.sigma[0] = std::max(shadow.blur_radius, 0.0F) * 0.5F * s;
    w.scene.push_shadow(out, box.scaled(s).dilated(3.0F * out.sigma[0] + 1.0F).intersect(clip));
  }
}

// Appends the vertices to the array shared by the scene's paths and records the range they take.
// Fewer than three vertices make no triangle, so nothing is added.
void Window::paint_path(const Path& path, const Background& background) {
  Impl& w = *impl_;
  if (!w.in_frame || path.vertices().size() < 3)
    return;
  const Bounds clip = w.device_mask();
  if (clip.is_empty())
    return;
  const float s = w.scale;
  // Taken before the loop appends, so it is the index of this path's first vertex.
  const auto first = static_cast<std::uint32_t>(w.scene.path_vertices.size());
  // Only positions are scaled; st passes through unchanged, since it describes the edge within the
  // triangle and not a place on screen.
  for (const PathVertex& v : path.vertices())
    w.scene.path_vertices.push_back({v.position.x * s, v.position.y * s, v.st.x, v.st.y});
  const Bounds device_bounds = path.bounds().scaled(s);
  w.scene.push_path({first, static_cast<std::uint32_t>(path.vertices().size()), device_bounds, clip,
                     gpu_background(background, 1.0F)},
                    device_bounds.dilated(1.0F).intersect(clip));
}

foundation::Result<void, PaintError> Window::paint_line(const ShapedLine& line, Point origin,
                                                        float line_height) {
  Impl& w = *impl_;
  if (!w.in_frame)
    return foundation::fail(PaintError::NotInFrame);
  const Bounds clip = w.device_mask();
  if (clip.is_empty())
    return {};
  const float s = w.scale;
  // Centres the text in the line: height 20 with ascent 12 and descent 4 leaves 2 above, so the
  // baseline sits 14 below the origin. The padding turns negative when the line is lower than its
  // text.
  const float padding_top = (line_height - line.ascent() - line.descent()) * 0.5F;
  const float baseline = origin.y + padding_top + line.ascent();

  // Backgrounds go under the glyphs, underlines and strikethroughs over them.
  for (const LineDecoration& d : line.decorations()) {
    if (d.kind != LineDecoration::Kind::Background)
      continue;
    // Logical coordinates again: paint_quad applies the scale and the mask itself.
    paint_quad(solid_quad({{origin.x + d.x, baseline + d.y}, {d.width, d.thickness}}, d.color));
  }

  TextSystem& text = w.app->text_system();
  const float size_px = line.font_size() * s;
  // The exact bits of the device size go into the cache key, so a change of font size or scale
  // gets its own tiles.
  const auto size_bits = std::bit_cast<std::uint32_t>(size_px);
  // The baseline is snapped to a whole device row, so only the horizontal position needs subpixel
  // variants.
  const float device_baseline = std::round(baseline * s);
  for (const ShapedRun& run : line.runs()) {
    detail::SpriteInstance sprite{};
    premultiplied(run.color, 1.0F, sprite.color);
    put(sprite.clip, clip);
    // Cosine 1 and sine 0: the sprite is not turned. paint_svg fills the same slots with its
    // rotation.
    sprite.transform[0] = 1.0F;
    sprite.transform[3] = 1.0F;
    for (const ShapedGlyph& glyph : run.glyphs) {
      // Splits the position into a whole pixel and a variant: 10.6 gives pixel 10 and variant 2,
      // rasterised at 0.5. The min is needed because, just below a whole number, the float
      // difference can round up to 1 and would give variant 4.
      const float device_x = (origin.x + glyph.x) * s;
      const float whole = std::floor(device_x);
      const int variant =
          std::min(static_cast<int>((device_x - whole) * SUBPIXEL_VARIANTS), SUBPIXEL_VARIANTS - 1);
      // The font fills the upper half of the first word and the glyph the lower. The second holds
      // the size bits above the variant, which has the low eight bits to itself.
      const detail::MonoKey key{
          (static_cast<std::uint64_t>(run.font.value) << 32) | glyph.glyph_id,
          (static_cast<std::uint64_t>(size_bits) << 8) | static_cast<std::uint64_t>(variant)};
      std::optional<detail::AtlasTile> tile;
      if (const auto* cached = w.app->impl().renderer->find_mono_tile(key)) {
        tile = *cached;
      } else {
        const bool drawn =
            detail::rasterize_glyph(text, run.font, glyph.glyph_id, size_px,
                                    static_cast<float>(variant) / SUBPIXEL_VARIANTS, w.glyph_scratch);
        w.mask_scratch.width = w.glyph_scratch.width;
        w.mask_scratch.height = w.glyph_scratch.height;
        w.mask_scratch.left = w.glyph_scratch.left;
        w.mask_scratch.top = w.glyph_scratch.top;
        // Swapping instead of copying hands the pixels over and leaves both scratch buffers their
        // memory for the next glyph.
        w.mask_scratch.coverage.swap(w.glyph_scratch.coverage);
        tile = w.app->impl().renderer->add_mono_tile(key, drawn ? &w.mask_scratch : nullptr);
      }
      // Nothing to draw for this glyph, but the rest of the run goes on.
      if (!tile)
        continue;
      // The tile's top is measured upwards from the baseline: with the baseline on row 40 and top
      // 9, the tile starts on row 31.
      const Bounds device{
          {whole + static_cast<float>(tile->left), device_baseline - static_cast<float>(tile->top)},
          {static_cast<float>(tile->width), static_cast<float>(tile->height)}};
      put(sprite.bounds, device);
      const float uv[4] = {static_cast<float>(tile->x), static_cast<float>(tile->y),
                           static_cast<float>(tile->width), static_cast<float>(tile->height)};
      std::copy(uv, uv + 4, sprite.uv);
      w.scene.push_mono_sprite(tile->page, sprite, device.intersect(clip));
    }
  }

  for (const LineDecoration& d : line.decorations()) {
    if (d.kind == LineDecoration::Kind::Background)
      continue;
    if (d.wavy) {
      // For an underline d.y is the upper edge, for the others the middle of the bar. Both become
      // the upper edge here, and the half thickness added below gives the wave its centre line.
      const float top =
          d.kind == LineDecoration::Kind::Underline ? baseline + d.y : baseline + d.y - d.thickness * 0.5F;
      w.paint_wave(*this, {origin.x + d.x, top + d.thickness * 0.5F}, d.width, d.thickness, d.color);
      continue;
    }
    // Whole device rows from the snapped baseline, as the glyphs stand on
    // it: a bar straddling a row boundary would show as two faint rows.
    const float rows = std::max(1.0F, std::round(d.thickness * s));
    const float offset = d.kind == LineDecoration::Kind::Underline ? d.y * s : d.y * s - rows * 0.5F;
    const float device_top = device_baseline + std::round(offset);
    // Divided by the scale because paint_quad multiplies by it again, which brings the bar back to
    // the chosen rows.
    paint_quad(solid_quad({{origin.x + d.x, device_top / s}, {d.width, rows / s}}, d.color));
  }
  return {};
}

// Works in logical units, with start on the wave's centre line. Thickness 2 gives amplitude 3,
// wavelength 12, steps of 1.5, a half width h of 1 and a core reaching c = 0.5 to each side.
void Window::Impl::paint_wave(Window& self, Point start, float width, float thickness, Hsla color) {
  // A sine stroked with anti-aliased bands: each eighth of a wave gets a
  // solid core and a fringe on both sides that fades over the outer half pixel.
  const float amplitude = std::max(thickness * 1.5F, 1.5F);
  const float wavelength = amplitude * 4.0F;
  const float step = wavelength / 8.0F;
  const float h = std::max(thickness * 0.5F, 0.5F);
  const float c = std::max(h - 0.5F, 0.0F);
  // The second coordinate is the distance inward from the stroke's edge at h: h - c where the
  // fringe meets the core and -0.5 at the outer rim, so it crosses zero on the edge. The core gets
  // a constant 1.
  const Point solid{0, 1};
  const Point inner{0, h - c};
  const Point rim{0, -0.5F};
  const auto at = [&](float x) {
    return Point{start.x + x,
                 start.y + amplitude * std::sin(x / wavelength * 2.0F * std::numbers::pi_v<float>)};
  };
  // One step adds at most six triangles; a long wave goes out in several
  // paths rather than stopping where one path is full.
  constexpr std::size_t step_vertices = 18;
  wave_scratch.reset(start);
  for (float x = 0.0F; x < width; x += step) {
    // Checked before a segment is added, so the results of push_triangle below can be ignored.
    if (wave_scratch.vertices().size() + step_vertices > MAX_PATH_VERTICES) {
      self.paint_path(wave_scratch, Background::solid_color(color));
      wave_scratch.reset(start);
    }
    const Point a = at(x);
    // The last segment is cut at the width, so the wave ends where the decoration does.
    const Point b = at(std::min(x + step, width));
    const float dx = b.x - a.x;
    const float dy = b.y - a.y;
    const float length = std::hypot(dx, dy);
    // Two points in the same place have no direction, and the normal below would divide by zero.
    if (length < 1e-6F)
      continue;
    const Point n{-dy / length, dx / length};
    const auto off = [&](Point p, float d) { return Point{p.x + n.x * d, p.y + n.y * d}; };
    // Thickness 1 or less gives c = 0: the core would have no area, and the two fringes meet on
    // the centre line.
    if (c > 0.0F) {
      (void)wave_scratch.push_triangle({off(a, c), off(b, c), off(b, -c)}, {solid, solid, solid});
      (void)wave_scratch.push_triangle({off(a, c), off(b, -c), off(a, -c)}, {solid, solid, solid});
    }
    for (const float side : {1.0F, -1.0F}) {
      const float o = side * (h + 0.5F);
      const float m = side * c;
      (void)wave_scratch.push_triangle({off(a, m), off(b, m), off(b, o)}, {inner, inner, rim});
      (void)wave_scratch.push_triangle({off(a, m), off(b, o), off(a, o)}, {inner, rim, rim});
    }
  }
  // Paints what is left in the scratch path. With a width of zero or less no triangle was added,
  // and paint_path returns at once.
  self.paint_path(wave_scratch, Background::solid_color(color));
}

foundation::Result<void, PaintError> Window::paint_image(const Bounds& bounds, const Corners& corner_radii,
                                                         std::shared_ptr<const RenderImage> image,
                                                         Grayscale grayscale) {
  Impl& w = *impl_;
  if (!w.in_frame)
    return foundation::fail(PaintError::NotInFrame);
  // A null image is reported with the same error as empty bounds.
  if (bounds.is_empty() || !image)
    return foundation::fail(PaintError::EmptyBounds);
  const Bounds clip = w.device_mask();
  // Fully clipped is not an error: the call succeeds and adds nothing.
  if (clip.is_empty())
    return {};
  const float s = w.scale;
  detail::SpriteInstance sprite{};
  put(sprite.bounds, bounds.scaled(s));
  put(sprite.clip, clip);
  const float uv[4] = {0, 0, static_cast<float>(image->width()), static_cast<float>(image->height())};
  std::copy(uv, uv + 4, sprite.uv);
  // Images are not turned, so the slot between sine and the last 1 carries the grayscale switch.
  const float transform[4] = {1.0F, 0.0F, grayscale == Grayscale::yes ? 1.0F : 0.0F, 1.0F};
  std::copy(transform, transform + 4, sprite.transform);
  const float radii[4] = {corner_radii.top_left * s, corner_radii.top_right * s,
                          corner_radii.bottom_right * s, corner_radii.bottom_left * s};
  std::copy(radii, radii + 4, sprite.radii);
  // Taken before the move below, which may leave image null while the id is still needed for the
  // sprite.
  const std::uint64_t id = image->id();
  // Each image is held once per frame however often it is painted. It has to be held, because
  // drawing happens after the callback, when the caller may have let go of it.
  if (std::none_of(w.frame_images.begin(), w.frame_images.end(),
                   [&](const auto& i) { return i->id() == id; }))
    w.frame_images.push_back(std::move(image));
  w.scene.push_poly_sprite(id, sprite, bounds.scaled(s).intersect(clip));
  return {};
}

// Rasterises the document as a mask at its device size, caches it in the same atlas as the glyphs
// and tints it when drawn.
foundation::Result<void, PaintError> Window::paint_svg(const Bounds& bounds, const SvgDocument& svg,
                                                       Hsla color, float rotation_turns) {
  Impl& w = *impl_;
  if (!w.in_frame)
    return foundation::fail(PaintError::NotInFrame);
  if (bounds.is_empty())
    return foundation::fail(PaintError::EmptyBounds);
  const Bounds clip = w.device_mask();
  if (clip.is_empty())
    return {};
  const Bounds device = bounds.scaled(w.scale);
  // Rounded up so that the mask covers the whole area: 15.2 pixels become 16, and a sliver still
  // gets 1.
  const auto pixel_w = static_cast<std::uint32_t>(std::max(1.0F, std::ceil(device.size.width)));
  const auto pixel_h = static_cast<std::uint32_t>(std::max(1.0F, std::ceil(device.size.height)));
  // The top bit marks SVG keys among the glyph keys. Size is part of the key but colour and
  // rotation are not, so recolouring or turning an icon reuses its tile.
  const detail::MonoKey key{svg.id() | (1ULL << 63), (static_cast<std::uint64_t>(pixel_w) << 32) | pixel_h};
  std::optional<detail::AtlasTile> tile;
  if (const auto* cached = w.app->impl().renderer->find_mono_tile(key)) {
    tile = *cached;
  } else {
    auto mask = SvgRenderer::render_mask(svg.bytes(), pixel_w, pixel_h);
    // A failed render puts nothing in the atlas, so the next call tries again.
    if (!mask)
      return foundation::fail(PaintError::SvgRenderFailed);
    w.mask_scratch.width = static_cast<int>(pixel_w);
    w.mask_scratch.height = static_cast<int>(pixel_h);
    w.mask_scratch.left = 0;
    w.mask_scratch.top = 0;
    w.mask_scratch.coverage = std::move(*mask);
    tile = w.app->impl().renderer->add_mono_tile(key, &w.mask_scratch);
  }
  if (!tile)
    return {};
  detail::SpriteInstance sprite{};
  // Drawn at the mask's whole pixel size and not the fractional one, so the mask is not stretched.
  put(sprite.bounds, {device.origin, {static_cast<float>(pixel_w), static_cast<float>(pixel_h)}});
  put(sprite.clip, clip);
  const float uv[4] = {static_cast<float>(tile->x), static_cast<float>(tile->y),
                       static_cast<float>(tile->width), static_cast<float>(tile->height)};
  std::copy(uv, uv + 4, sprite.uv);
  premultiplied(color, 1.0F, sprite.color);
  // One turn is a full circle: 0.25 gives half of pi, hence cosine 0 and sine 1.
  const float angle = rotation_turns * 2.0F * std::numbers::pi_v<float>;
  sprite.transform[0] = std::cos(angle);
  sprite.transform[1] = std::sin(angle);
  sprite.transform[3] = 1.0F;
  // A turned icon reaches at most half its diagonal from its centre.
  const float reach = std::hypot(static_cast<float>(pixel_w), static_cast<float>(pixel_h)) * 0.5F;
  const Point centre{device.origin.x + static_cast<float>(pixel_w) * 0.5F,
                     device.origin.y + static_cast<float>(pixel_h) * 0.5F};
  // A square around the centre holds the icon at any angle: for 16 by 16 pixels the reach is about
  // 11.3, so the square is about 22.6 wide.
  const Bounds turned{{centre.x - reach, centre.y - reach}, {2 * reach, 2 * reach}};
  w.scene.push_mono_sprite(tile->page, sprite, (rotation_turns == 0.0F ? device : turned).intersect(clip));
  return {};
}

}  // namespace torvelane::ui
