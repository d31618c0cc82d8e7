#include "ui_framework/application.hpp"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "application_impl.hpp"
#include "x11_window.hpp"

namespace torvelane::ui {

namespace {

// The window's least size is a hint; a window manager that lets another
// client resize the window below it leaves the rule to the window itself.
void keep_least_size(Window::Impl& window, int width, int height) {
  if (!window.options.min_size || window.sdl == nullptr)
    return;
  const int least_width = static_cast<int>(window.options.min_size->width);
  const int least_height = static_cast<int>(window.options.min_size->height);
  if (width < least_width || height < least_height)
    SDL_SetWindowSize(window.sdl, std::max(width, least_width), std::max(height, least_height));
}

// The UI thread's inbox: enough for bursts of background results; a full
// inbox makes posting threads wait rather than grow memory.
constexpr std::size_t POSTED_CAPACITY = 4096;

std::atomic<bool> g_application_alive{false};

void push_wake(std::uint32_t type, std::int32_t code, std::uint32_t window) {
  SDL_Event event{};
  event.type = type;
  event.user.code = code;
  event.user.data1 = reinterpret_cast<void*>(static_cast<std::uintptr_t>(window));
  SDL_PushEvent(&event);
}

bool set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// A display, or a video driver the user chose for SDL, means a real screen.
bool display_available() {
  return set("DISPLAY") || set("WAYLAND_DISPLAY") || set("SDL_VIDEODRIVER");
}

}  // namespace

std::string_view message(PlatformError error) {
  switch (error) {
    case PlatformError::VideoInitFailed:
      return "the video system does not start";
    case PlatformError::WindowCreateFailed:
      return "the window cannot be created";
    case PlatformError::GlContextFailed:
      return "no OpenGL 3.3 core context can be created";
    case PlatformError::RendererFailed:
      return "the GPU renderer cannot be set up";
    case PlatformError::AlreadyRunning:
      return "an application is already running in this process";
  }
  return "unknown platform error";
}

Application::Application() : impl_(std::make_unique<Impl>()) {}

foundation::Result<std::unique_ptr<Application>, PlatformError> Application::create(
    ApplicationOptions options) {
  if (g_application_alive.exchange(true))
    return foundation::fail(PlatformError::AlreadyRunning);
  std::unique_ptr<Application> app(new Application());
  Impl& a = *app->impl_;
  a.headless =
      options.video == VideoMode::Headless || (options.video == VideoMode::Automatic && !display_available());
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  // SDL would post its own quit when the last of its windows closes (today
  // the hidden context window keeps that from happening); the loop ends
  // only when asked.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  if (a.headless)
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "offscreen");
  else
    detail::install_x_error_handler();
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    g_application_alive = false;
    return foundation::fail(PlatformError::VideoInitFailed);
  }
  a.wake_event = SDL_RegisterEvents(1);

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
  a.context_window = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  if (a.context_window == nullptr)
    return foundation::fail(PlatformError::WindowCreateFailed);
  a.gl = SDL_GL_CreateContext(a.context_window);
  if (a.gl == nullptr)
    return foundation::fail(PlatformError::GlContextFailed);
  a.make_current(a.context_window);
  auto renderer = detail::GlRenderer::create();
  if (!renderer)
    return foundation::fail(PlatformError::RendererFailed);
  a.renderer = std::move(*renderer);

  auto [tx, rx] = foundation::bounded_channel<UiClosure>(POSTED_CAPACITY);
  a.posted.emplace(std::move(rx));
  a.dispatcher.emplace(std::move(tx), a.wake_event, &push_wake);
  std::size_t threads = options.background_threads;
  if (threads == 0)
    threads = std::max<std::size_t>(1, std::thread::hardware_concurrency() / 2);
  a.background = std::make_unique<BackgroundExecutor>(threads, *a.dispatcher);
  return app;
}

Application::~Application() {
  Impl& a = *impl_;
  // Workers first: they may still post to the inbox.
  a.background.reset();
  if (a.gl != nullptr) {
    a.make_current(a.context_window);
    a.windows.clear();
    a.renderer.reset();
    SDL_GL_MakeCurrent(nullptr, nullptr);
    SDL_GL_DeleteContext(a.gl);
  }
  if (a.context_window != nullptr)
    SDL_DestroyWindow(a.context_window);
  a.dispatcher.reset();
  a.posted.reset();
  SDL_Quit();
  g_application_alive = false;
}

ForegroundExecutor& Application::foreground() {
  return impl_->foreground;
}
BackgroundExecutor& Application::background() {
  return *impl_->background;
}
Dispatcher Application::dispatcher() {
  return *impl_->dispatcher;
}
TextSystem& Application::text_system() {
  return impl_->text;
}

Window* Application::window(WindowId id) {
  for (auto& w : impl_->windows)
    if (w->id() == id && !w->impl().closing)
      return w.get();
  return nullptr;
}

std::vector<WindowId> Application::windows() const {
  std::vector<WindowId> ids;
  for (const auto& w : impl_->windows)
    if (!w->impl().closing)
      ids.push_back(w->id());
  return ids;
}

Task Application::on_window_closed(std::function<void(Application&, WindowId)> observer) {
  auto state = std::make_shared<detail::TaskState>();
  impl_->closed_observers.push_back(
      std::make_shared<Impl::ClosedObserver>(Impl::ClosedObserver{state, std::move(observer)}));
  return Task(std::move(state));
}

void Application::set_identity(ApplicationIdentity identity) {
  if (!identity.display_name.empty())
    SDL_SetHint(SDL_HINT_APP_NAME, identity.display_name.c_str());
  impl_->identity = std::move(identity);
}

const std::optional<ApplicationIdentity>& Application::identity() const {
  return impl_->identity;
}

void Application::activate() {
  for (auto it = impl_->windows.rbegin(); it != impl_->windows.rend(); ++it) {
    if (!(*it)->impl().closing) {
      SDL_RaiseWindow((*it)->impl().sdl);
      return;
    }
  }
}

void Application::wait_for_gpu() {
  impl_->renderer->finish();
}

void Application::quit() {
  impl_->quit = true;
}

Task Application::on_app_quit(std::function<Task(Application&)> hook) {
  auto state = std::make_shared<detail::TaskState>();
  impl_->quit_hooks.push_back(std::make_shared<Impl::QuitHook>(Impl::QuitHook{state, std::move(hook)}));
  return Task(std::move(state));
}

void Application::set_quit_grace(foundation::Duration grace) {
  impl_->quit_grace = grace;
}

void Application::run() {
  impl_->quit = false;
  while (!impl_->quit)
    impl_->turn(*this, foundation::Deadline::never());
  impl_->finish_quit(*this);
}

bool Application::run_until(const foundation::Deadline& deadline, const std::function<bool()>& done) {
  impl_->quit = false;
  for (;;) {
    if (done && done())
      return true;
    if (impl_->quit) {
      impl_->finish_quit(*this);
      return false;
    }
    if (deadline.expired())
      return false;
    impl_->turn(*this, deadline);
  }
}

void Application::Impl::finish_quit(Application& self) {
  // A hook's work may itself run the loop (and quit again): hooks run once
  // per quit.
  if (finishing)
    return;
  finishing = true;
  std::erase_if(quit_hooks, [](const auto& h) { return h->state->cancelled.load(); });
  const auto hooks = quit_hooks;
  std::vector<Task> waits;
  for (const auto& h : hooks)
    if (!h->state->cancelled.load())
      waits.push_back(h->hook(self));
  const auto pending = [&waits] {
    return std::any_of(waits.begin(), waits.end(), [](const Task& t) { return t.valid() && !t.finished(); });
  };
  const auto deadline = foundation::Deadline::after(quit_grace);
  while (pending() && !deadline.expired())
    turn(self, deadline);
  finishing = false;
  quit = true;
}

void Application::report_frame_counts(foundation::Duration period) {
  impl_->frame_report = impl_->foreground.repeating(
      std::max(period, foundation::Duration(std::chrono::milliseconds(100))), [this] {
        for (const auto& w : impl_->windows) {
          const FrameCounts& counts = w->frame_counts();
          std::fprintf(stderr, "frame counts: window %u: %llu built, %llu presented\n", w->id().value,
                       static_cast<unsigned long long>(counts.built),
                       static_cast<unsigned long long>(counts.presented));
        }
      });
}

Window* Application::Impl::find(std::uint32_t sdl_id) {
  for (auto& w : windows)
    if (w->impl().sdl != nullptr && SDL_GetWindowID(w->impl().sdl) == sdl_id)
      return w.get();
  return nullptr;
}

void Application::Impl::handle(Application& self, const SDL_Event& event) {
  if (event.type == wake_event) {
    if (event.user.code == Dispatcher::WAKE_FOR_FRAME) {
      const auto id = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(event.user.data1));
      if (Window* w = self.window(WindowId{id}))
        w->request_frame();
    }
    return;
  }
  if (event.type == SDL_QUIT) {
    quit = true;
    return;
  }
  if (handle_input(event))
    return;
  if (event.type != SDL_WINDOWEVENT)
    return;
  Window* w = find(event.window.windowID);
  if (w == nullptr)
    return;
  switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE:
      if (!w->impl().close_requested || w->impl().close_requested(*w))
        w->close();
      break;
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_RESIZED:
      keep_least_size(w->impl(), event.window.data1, event.window.data2);
      [[fallthrough]];
    case SDL_WINDOWEVENT_DISPLAY_CHANGED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
      w->impl().refresh_scale();
      [[fallthrough]];
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
      // The window system lost what the screen showed: the next frame is drawn whole.
      w->impl().presented_fingerprint.reset();
      w->request_frame();
      break;
    // Views follow the window's activation from their render.
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
      w->request_frame();
      break;
    default:
      break;
  }
}

void Application::Impl::close_vanished_windows() {
  const std::vector<std::uint64_t> vanished = detail::take_vanished_x_windows();
  if (vanished.empty())
    return;
  std::vector<std::uint32_t> gone;
  for (const auto& w : windows) {
    if (w->impl().closing || w->impl().sdl == nullptr)
      continue;
    if (std::find(vanished.begin(), vanished.end(), detail::x_window_of(w->impl().sdl)) != vanished.end())
      gone.push_back(SDL_GetWindowID(w->impl().sdl));
  }
  // Looked up by id each time: a close handler may run the loop, which
  // removes closed windows.
  for (const std::uint32_t sdl_id : gone) {
    Window* w = find(sdl_id);
    if (w == nullptr || w->impl().closing)
      continue;
    // What a close does runs (the terminal saves its workspace); the window
    // goes whatever the handler answers, as there is nothing left to keep.
    if (w->impl().close_requested)
      w->impl().close_requested(*w);
    if (Window* still = find(sdl_id); still != nullptr && !still->impl().closing)
      still->close();
  }
}

void Application::Impl::turn(Application& self, const foundation::Deadline& deadline) {
  // Sleep first, until an event, a timer or the deadline, unless work is
  // already waiting; then do the work, so that whoever called checks its
  // condition right after the work and never sleeps past it.
  const auto now = foundation::MonotonicClock::now();
  bool busy = foreground.has_ready() || posted->size() > 0;
  for (const auto& w : windows)
    busy = busy || w->impl().closing || (w->impl().dirty && !w->is_minimized());
  auto wake_at = deadline.when();
  if (auto next = foreground.next_deadline())
    wake_at = std::min(wake_at, *next);
  int timeout_ms = -1;
  if (busy) {
    timeout_ms = 0;
  } else if (wake_at != foundation::MonotonicClock::time_point::max()) {
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(wake_at - now, foundation::Duration::zero()));
    timeout_ms = static_cast<int>(std::min<std::chrono::milliseconds::rep>(wait.count(), INT_MAX));
  }
  SDL_Event event;
  const int got = timeout_ms < 0 ? SDL_WaitEvent(&event) : SDL_WaitEventTimeout(&event, timeout_ms);
  if (got != 0) {
    handle(self, event);
    while (SDL_PollEvent(&event) != 0)
      handle(self, event);
  }
  close_vanished_windows();

  // Closures posted from other threads, at most one inbox's worth per turn so
  // that a busy poster cannot keep the loop from drawing.
  for (std::size_t i = 0; i < POSTED_CAPACITY; ++i) {
    auto closure = posted->try_recv();
    if (!closure)
      break;
    (*closure)();
  }
  foreground.run_due(foreground.now());
  background->feed_workers();

  for (std::size_t i = 0; i < windows.size(); ++i) {
    Window& w = *windows[i];
    if (w.impl().dirty && !w.impl().closing && !w.is_minimized())
      w.impl().draw_frame(w);
  }
  // Closed windows go first and their observers hear of them after, so an
  // observer that opens a window cannot invalidate this walk of the windows.
  std::vector<WindowId> closed;
  for (auto it = windows.begin(); it != windows.end();) {
    if (!(*it)->impl().closing) {
      ++it;
      continue;
    }
    closed.push_back((*it)->id());
    make_current(context_window);
    it = windows.erase(it);
  }
  if (closed.empty())
    return;
  std::erase_if(closed_observers, [](const auto& o) { return o->state->cancelled.load(); });
  // Observers may register or drop others while they run: walk a snapshot,
  // so the list can change under the walk. Those registered during it hear
  // of the next close; those dropped during it are skipped. A local copy,
  // as an observer may run the loop and so walk again inside this walk.
  const auto walked = closed_observers;
  for (const WindowId id : closed) {
    for (const auto& o : walked) {
      if (!o->state->cancelled.load())
        o->observer(self, id);
    }
  }
}

}  // namespace torvelane::ui
