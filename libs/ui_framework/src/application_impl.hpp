// The private state of Application and Window, shared by application.cpp and
// window.cpp, the only files that see SDL.
#pragma once

#include <SDL2/SDL.h>

#include <memory>
#include <optional>
#include <vector>

#include "gl_renderer.hpp"
#include "glyph_raster.hpp"
#include "scene.hpp"
#include "ui_framework/application.hpp"

namespace torvelane::ui {

struct Window::Impl {
  Application* app = nullptr;
  SDL_Window* sdl = nullptr;
  WindowId id;
  WindowOptions options;
  std::string title;
  DrawFn draw;
  std::function<bool(Window&)> close_requested;
  std::function<void(const InputEvent&)> input;
  bool headless = false;
  float scale = 1.0F;
  Size logical_size;
  bool dirty = true;
  bool closing = false;
  bool in_frame = false;
  bool has_frame = false;
  // What a headless window has in place of a window manager's state.
  bool offscreen_active = false;
  bool offscreen_maximized = false;
  bool offscreen_minimized = false;
  std::optional<std::vector<ControlArea>> control_areas;
  // The caption is the window's own, as a Windows caption is the system's:
  // its presses reach the window, which counts their clicks, and a held
  // press hands the move to the window manager only once the pointer has
  // left it by the drag distance. (A press handed over at once can end
  // before the manager takes the move, which it then holds through the next
  // click, so a double click went unseen.)
  struct CaptionPress {
    Uint32 ticks = 0;
    Point at;
  };
  std::optional<CaptionPress> caption_press;  // the last one, for a second
  std::optional<Point> caption_drag;          // a first press still held

  // What the window shows, kept across frames: a frame paints again only the
  // rectangles `damage` finds changed. The window's own back buffer where the
  // GL can show part of it and leave it as it was (only the changed
  // rectangles are then shown); otherwise a colour buffer of ours, shown
  // whole.
  bool keeps_back_buffer = false;
  detail::RenderTarget kept;
  detail::FrameDamage damage;
  std::uint64_t kept_mask_epoch = 0;
  std::vector<Bounds> damaged;  // what the last presented frame painted again
  // The window system lost what the screen showed of the window (it was
  // uncovered, shown or resized): the next frame shows the whole of the
  // kept back buffer again, not only what it paints.
  bool screen_lost = true;
  // The back buffer lost the frame (the context drew on another drawable
  // since) and no frame has painted it whole again yet.
  bool back_buffer_lost = false;
  detail::Scene scene;
  std::vector<Bounds> masks;  // device pixels
  std::vector<std::shared_ptr<const RenderImage>> frame_images;
  std::vector<const RenderImage*> image_pointers;
  FrameStats stats;
  FrameCounts counts;
  // What the screen shows: the scene last presented; none before the first
  // frame and once the window system lost it (exposed, resized).
  std::optional<std::uint64_t> presented_fingerprint;
  detail::GlyphBitmap glyph_scratch;
  detail::MaskBitmap mask_scratch;
  Path wave_scratch;

  ~Impl();
  Bounds device_mask() const;
  void device_size(int& width, int& height) const;
  void refresh_scale();
  Rgba clear_colour() const;
  void draw_frame(Window& self);
  void paint_wave(Window& self, Point start, float width, float thickness, Hsla color);
  // The clicks of a left press on the caption at `ticks`: 1 or 2.
  int caption_press_clicks(Point at, Uint32 ticks);
  // The pointer at `at` with the left button held or not: a held caption
  // press that has moved far enough becomes the window manager's move.
  void caption_pointer(Point at, bool left_held);
};

struct Application::Impl {
  bool headless = false;
  std::uint32_t wake_event = 0;
  // The GL context lives on a hidden window of its own, so it outlives every
  // visible window and the renderer always has a surface to be current on.
  SDL_Window* context_window = nullptr;
  SDL_GLContext gl = nullptr;
  std::unique_ptr<detail::GlRenderer> renderer;
  TextSystem text;
  ForegroundExecutor foreground;
  std::optional<foundation::Receiver<UiClosure>> posted;
  std::optional<Dispatcher> dispatcher;
  std::unique_ptr<BackgroundExecutor> background;
  std::vector<std::unique_ptr<Window>> windows;
  struct ClosedObserver {
    std::shared_ptr<detail::TaskState> state;
    std::function<void(Application&, WindowId)> observer;
  };
  // Shared so that a walk can hold each observer alive while it runs, even
  // when the observer registers others and the list reallocates.
  std::vector<std::shared_ptr<ClosedObserver>> closed_observers;
  struct QuitHook {
    std::shared_ptr<detail::TaskState> state;
    std::function<Task(Application&)> hook;
  };
  std::vector<std::shared_ptr<QuitHook>> quit_hooks;
  foundation::Duration quit_grace = std::chrono::seconds(10);
  Task frame_report;
  std::optional<ApplicationIdentity> identity;
  bool finishing = false;
  bool quit = false;
  bool running = false;

  Window* find(std::uint32_t sdl_id);
  // The drawable the context draws on. A window that keeps its frame in
  // its back buffer loses it when the context moves to another drawable
  // (Mesa's software GLX gives the window a new, empty back buffer when it
  // comes back), so it then paints its next frame whole.
  void make_current(SDL_Window* window) {
    SDL_GL_MakeCurrent(window, gl);
    current = window;
  }
  SDL_Window* current = nullptr;
  void handle(Application& self, const SDL_Event& event);
  // Windows the window system lost (destroyed by another client) end as a
  // close ends them.
  void close_vanished_windows();
  // Keyboard, mouse and text events go to their window; true when `event` was one.
  bool handle_input(const SDL_Event& event);
  void turn(Application& self, const foundation::Deadline& deadline);
  // Runs the quit hooks and turns the loop until their tasks have finished.
  void finish_quit(Application& self);
};

}  // namespace torvelane::ui
