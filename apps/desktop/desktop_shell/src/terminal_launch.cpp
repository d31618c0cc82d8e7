/*
 * Opens the terminal from a started runtime, either in a window that already exists or in new
 * ones. start_terminal_app is the common path: it binds the keys, registers the quit and
 * window-closed observers, then restores tabs or opens fixed sessions, and activates the
 * application. launch_terminal_ui installs the application services before it and passes no
 * window, while the onboarding path has installed them earlier and passes its own. A returned view
 * is for the caller to show in the window it passed; an empty optional means there is none to
 * show.
 */
#include "desktop_shell/terminal_launch.hpp"

#include <array>
#include <cstdio>
#include <span>
#include <utility>
#include <vector>

#include "desktop_shell/terminal_actions.hpp"
#include "platform_runtime/application_identity.hpp"
#include "process_end.hpp"
#include "terminal_chrome/account_picture.hpp"
#include "terminal_chrome/overlay_commands.hpp"
#include "terminal_chrome/terminal_window.hpp"
#include "ui_framework/embedded_fonts.hpp"
#include "workspace_tabs/initial_tabs.hpp"
#include "workspace_tabs/quit_sequence.hpp"

namespace torvelane::desktop_shell {

namespace {

using foundation::fail;

// The terminal view of the process's account client over `record`, its
// overlay layers calling the program's commands.
ui::AnyView terminal_view(ui::UiApp& app, ui::Entity<workspace_tabs::TerminalApp> record,
                          const terminal_chrome::AccountAccess& account) {
  // The weak handle has to be taken before record is moved into the window below.
  terminal_chrome::TerminalOverlayListeners commands =
      terminal_chrome::terminal_overlay_commands(record.downgrade());
  return ui::AnyView(terminal_chrome::create_terminal_window(app.entities(), std::move(record), account,
                                                             std::move(commands)));
}

// Opens one terminal window whose root is the terminal view over the record
// `build` makes in it.
foundation::Result<void, TerminalStartError> open_terminal_window(
    ui::UiApp& app, const terminal_chrome::AccountAccess& account, const ui::WindowOptions& options,
    TerminalStartError failure,
    const std::function<std::optional<ui::Entity<workspace_tabs::TerminalApp>>(ui::UiWindow&)>& build) {
  // open_window can succeed although build gave no record, so this flag tells the two apart. It is
  // read right after the call, which relies on the callback having run by then.
  bool built = false;
  auto opened = app.open_window(options, [&](ui::UiWindow& window) {
    auto record = build(window);
    if (!record)
      return ui::AnyView();
    built = true;
    return terminal_view(app, std::move(*record), account);
  });
  if (!opened)
    return fail(failure);
  if (!built) {
    // Nothing to show: the window goes again before its first frame.
    (*opened)->window().close();
    return fail(failure);
  }
  return {};
}

foundation::Result<std::optional<ui::AnyView>, TerminalStartError> start_restored_tabs(
    DesktopRuntime& runtime, const workspace_surface::SharedState& shared, ui::UiWindow* window,
    ui::UiApp& app, const terminal_chrome::AccountAccess& account) {
  // Tested before anything is moved out of runtime, because the seed below dereferences this
  // optional.
  if (!runtime.market_workspace_runtime)
    return fail(TerminalStartError::NoMarketWorkspaceFactory);
  // The factory, sessions and state are moved out of runtime, so it cannot serve a second start.
  workspace_tabs::TabsSeed seed{std::move(*runtime.market_workspace_runtime),
                                std::move(runtime.workspace_sessions), std::move(runtime.workspace_state),
                                shared, runtime.chart_chrome};
  // With a window given, the tabs are built in it and the view goes back to the caller, which puts
  // it on screen itself.
  if (window != nullptr) {
    auto record = workspace_tabs::build_initial_workspace_tabs(std::move(seed), *window);
    if (!record)
      return fail(TerminalStartError::WorkspaceWindowFailed);
    return std::optional<ui::AnyView>(terminal_view(app, *record, account));
  }
  // The callback holds seed by reference and moves from it, so it has to run during open_window
  // and no more than once.
  auto opened = open_terminal_window(
      app, account, terminal_window_options(), TerminalStartError::WorkspaceWindowFailed,
      [&seed](ui::UiWindow& w) { return workspace_tabs::build_initial_workspace_tabs(std::move(seed), w); });
  if (!opened)
    return fail(opened.error());
  return std::optional<ui::AnyView>();
}

// Gives each fixed session a workspace of its own. With three sessions and a window, session 0
// becomes the returned view and sessions 1 and 2 open new windows; without a window all three open
// new ones and kept stays empty. The first window that fails ends the loop with its error.
foundation::Result<std::optional<ui::AnyView>, TerminalStartError> start_fixed_sessions(
    DesktopRuntime& runtime, const workspace_surface::SharedState& shared, ui::UiWindow* window,
    ui::UiApp& app, const terminal_chrome::AccountAccess& account) {
  std::optional<ui::AnyView> kept;
  for (std::size_t i = 0; i < runtime.fixed_sessions.size(); ++i) {
    // Only the session is moved out. The market workspace runtime is passed without a move because
    // the seed of each later session needs it too.
    workspace_tabs::PaneSeed seed{std::move(runtime.fixed_sessions[i]), runtime.market_workspace_runtime,
                                  shared, runtime.chart_chrome};
    if (i == 0 && window != nullptr) {
      kept = terminal_view(app, workspace_tabs::create_named_workspace(std::move(seed), *window), account);
      continue;
    }
    const ui::Point offset = i == 0 ? ui::Point{} : ui::Point{SESSION_WINDOW_STEP, SESSION_WINDOW_STEP};
    auto opened = open_terminal_window(
        app, account, terminal_window_options(offset), TerminalStartError::TerminalWindowFailed,
        [&seed](ui::UiWindow& w) {
          return std::optional(workspace_tabs::create_named_workspace(std::move(seed), w));
        });
    if (!opened)
      return fail(opened.error());
  }
  return kept;
}

}  // namespace

// Each text words the condition that the start-up needs, not the way in which it failed.
std::string_view message(TerminalStartError error) {
  switch (error) {
    case TerminalStartError::FontsRejected:
      return "the bundled HK Grotesk fonts are valid";
    case TerminalStartError::KeyBindingsBroken:
      return "the terminal key bindings are valid";
    case TerminalStartError::TerminalWindowFailed:
      return "the Torvelane terminal window opens";
    case TerminalStartError::WorkspaceWindowFailed:
      return "the Torvelane workspace window opens";
    case TerminalStartError::NoMarketWorkspaceFactory:
      return "workspace layout has a market workspace factory";
  }
  return "the Torvelane terminal window opens";
}

// The onboarding window is opened with these options as well, and the terminal may later take over
// that same window, so a change here affects both.
ui::WindowOptions terminal_window_options(ui::Point offset) {
  ui::WindowOptions options;
  options.title = std::string(TERMINAL_WINDOW_TITLE);
  options.size = TERMINAL_WINDOW_SIZE;
  options.placement = ui::WindowPlacement{true, offset};
  options.state = ui::WindowState::Normal;
  options.titlebar.appears_transparent = true;
  options.titlebar.traffic_light_position = {9.0F, 9.0F};
  options.focus = true;
  options.show = true;
  options.movable = true;
  options.resizable = true;
  options.minimizable = true;
  options.min_size = terminal_chrome::TERMINAL_WINDOW_MIN_SIZE;
  options.background = ui::WindowBackground::Opaque;
  return options;
}

foundation::Result<void, std::string> install_image_http_client(std::string user_agent) {
  auto installed = terminal_chrome::install_picture_user_agent(std::move(user_agent));
  if (!installed)
    return fail(std::string(terminal_chrome::message(installed.error())));
  return {};
}

// Has to run before the first window is opened. A failure to set up the picture client only costs
// a line on standard error and the start goes on without it, while rejected fonts are returned as
// an error.
foundation::Result<void, TerminalStartError> install_application_services(ui::UiApp& app) {
  if (auto client = install_image_http_client(std::string(IMAGE_USER_AGENT)); !client)
    detail::write_error_line(std::string(IMAGE_NETWORKING_DEGRADED_PREFIX) + client.error());
  app.application().set_identity(
      ui::ApplicationIdentity{std::string(platform_runtime::DESKTOP_APPLICATION_ID),
                              std::string(platform_runtime::APPLICATION_NAME)});
  const std::array<std::span<const std::uint8_t>, 2> fonts = {ui::embedded::hk_grotesk_regular(),
                                                              ui::embedded::hk_grotesk_bold()};
  if (!app.application().text_system().add_fonts(fonts))
    return fail(TerminalStartError::FontsRejected);
  return {};
}

// Runs after each window close and does nothing while other windows remain. It counts on the
// closed window having left app.windows() already; otherwise the last close would not quit.
void quit_when_last_window_closes(const workspace_surface::SharedState& shared, ui::Application& app) {
  if (app.windows().empty())
    workspace_tabs::quit_application(shared, app);
}

// Takes runtime by value because the two start functions move its parts out.
foundation::Result<std::optional<ui::AnyView>, TerminalStartError> start_terminal_app(
    DesktopRuntime runtime, workspace_surface::SharedState shared, ui::UiWindow* window, ui::UiApp& app,
    TerminalObservers* observers, const terminal_chrome::AccountAccess& account) {
  // Bound first, so that a broken key table returns before any observer is registered or window
  // opened.
  if (!bind_terminal_keys(app))
    return fail(TerminalStartError::KeyBindingsBroken);
  // Both observers capture their own copy of shared, so they do not depend on this function's
  // parameter. They are registered before the windows open, so that a close is not missed.
  ui::Task quit_hook = app.application().on_app_quit(
      [shared](ui::Application& a) { return workspace_tabs::shutdown_on_app_quit(shared, a); });
  ui::Task window_closed = app.application().on_window_closed(
      [shared](ui::Application& a, ui::WindowId) { quit_when_last_window_closes(shared, a); });
  // A caller that passes observers takes over both tasks; without one nothing would hold them past
  // this function, so they are detached.
  if (observers != nullptr) {
    observers->quit_hook = std::move(quit_hook);
    observers->window_closed = std::move(window_closed);
  } else {
    quit_hook.detach();
    window_closed.detach();
  }
  auto started = runtime.restore_workspace_tabs ? start_restored_tabs(runtime, shared, window, app, account)
                                                : start_fixed_sessions(runtime, shared, window, app, account);
  if (!started)
    return fail(started.error());
  app.application().activate();
  return std::move(*started);
}

foundation::Result<void, TerminalStartError> launch_terminal_ui(
    DesktopRuntime runtime, workspace_surface::SharedState shared, ui::UiApp& app,
    const terminal_chrome::AccountAccess& account) {
  if (auto services = install_application_services(app); !services)
    return fail(services.error());
  // With no window passed, the start functions open their own and the returned optional is empty,
  // so only the error is looked at.
  auto started = start_terminal_app(std::move(runtime), std::move(shared), nullptr, app, nullptr, account);
  if (!started)
    return fail(started.error());
  return {};
}

}  // namespace torvelane::desktop_shell
