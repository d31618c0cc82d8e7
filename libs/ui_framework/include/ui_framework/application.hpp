// The UI application: the SDL event loop, its windows, the executors and the
// text system. The loop sleeps until the next event, timer deadline or wake-up
// from another thread, then runs due tasks and timers and draws the windows
// that asked for a frame. Windows render through OpenGL 3.3; with
// VideoMode::Headless (or no display) SDL's offscreen driver renders them
// through EGL with the same code, so frames can be read back without a screen.
//
// One Application per process; everything but its Dispatcher is UI-thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/deadline.hpp"
#include "foundation/result.hpp"
#include "ui_framework/executor.hpp"
#include "ui_framework/text_system.hpp"
#include "ui_framework/window.hpp"

namespace torvelane::ui {

enum class VideoMode : std::uint8_t { Automatic, Headless, Desktop };

struct ApplicationOptions {
  // Automatic picks Headless when none of DISPLAY, WAYLAND_DISPLAY and
  // SDL_VIDEODRIVER is set.
  VideoMode video = VideoMode::Automatic;
  // Zero picks half the processor count, at least one.
  std::size_t background_threads = 0;
};

enum class PlatformError : std::uint8_t {
  VideoInitFailed,
  WindowCreateFailed,
  GlContextFailed,
  RendererFailed,
  AlreadyRunning
};
std::string_view message(PlatformError error);

// Who the application is towards the desktop: the reverse-domain
// identifier the window system groups its windows by (the X11 WM_CLASS of
// every window opened afterwards) and the name shown for it.
struct ApplicationIdentity {
  std::string id;
  std::string display_name;
  friend bool operator==(const ApplicationIdentity&, const ApplicationIdentity&) = default;
};

// The loop ends only when asked: by quit(), or by a platform quit that the
// quit-requested observer lets through. Closing the last window does not end
// it; whoever wants that watches on_window_closed.
class Application {
 public:
  static foundation::Result<std::unique_ptr<Application>, PlatformError> create(
      ApplicationOptions options = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Creates the window and requests its first frame.
  foundation::Result<WindowId, PlatformError> open_window(const WindowOptions& options, Window::DrawFn draw);
  Window* window(WindowId id);
  std::vector<WindowId> windows() const;
  // After a window has closed and been destroyed; the observer stays
  // registered while its Task lives (detach it to keep it for good).
  Task on_window_closed(std::function<void(Application&, WindowId)> observer);
  // Runs once the loop is to end (after quit(), or a platform quit that was
  // let through), in the order added. A hook may return the task of the
  // shutdown work it started (a foreground or background spawn): the loop
  // keeps turning until every returned task has finished, or until the quit
  // grace has passed, and only then ends. An empty Task means nothing to
  // wait for. The hook stays registered while the returned registration
  // lives (detach it to keep it for good).
  Task on_app_quit(std::function<Task(Application&)> hook);
  // How long the loop waits for the quit hooks' tasks; 10 s unless set.
  void set_quit_grace(foundation::Duration grace);
  // A diagnostic: every `period` each window's frame counts go to standard
  // error as "frame counts: window {id}: {built} built, {presented} presented".
  void report_frame_counts(foundation::Duration period);

  // Kept for whoever names the application (notifications); windows opened
  // from now on carry the identifier as their window class. Both texts are
  // used as given; an empty identifier leaves the class as it was.
  void set_identity(ApplicationIdentity identity);
  const std::optional<ApplicationIdentity>& identity() const;

  // Brings the application to the front: raises and focuses its newest window.
  void activate();

  ForegroundExecutor& foreground();
  BackgroundExecutor& background();
  Dispatcher dispatcher();
  TextSystem& text_system();

  // Blocks until the GPU has finished every frame drawn so far (for
  // screenshots and timing; a normal frame never waits).
  void wait_for_gpu();

  // Runs the loop until quit().
  void run();
  // Runs the loop until `done` returns true (checked every turn) or the
  // deadline passes; returns whether `done` became true.
  bool run_until(const foundation::Deadline& deadline, const std::function<bool()>& done = {});
  void quit();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  Application();
  std::unique_ptr<Impl> impl_;
};

}  // namespace torvelane::ui
