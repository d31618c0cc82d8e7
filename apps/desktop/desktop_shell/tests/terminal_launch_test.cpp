/*
 * Starts the terminal on the application that the test process shares and checks the windows,
 * drawn overlays and quitting that follow. The fixture makes a runtime from fixed sessions or from
 * a restored workspace; the start call takes it with new shared state and the fixture's observers.
 * Windows are found by comparing the open ids before and after, so the snapshot has to be taken
 * before each start. When a start is given a window it opens none for the first view but returns
 * that view, and the caller sets it as the root.
 */
#include "desktop_shell/terminal_launch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string_view>
#include <vector>

#include "child_process.hpp"
#include "foundation/deadline.hpp"
#include "native_ui/shared_desktop_state.hpp"
#include "scripted_engine.hpp"
#include "signed_in_account.hpp"
#include "terminal_chrome/account_picture.hpp"
#include "terminal_chrome/terminal_window.hpp"
#include "test_support.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/text_system.hpp"

namespace torvelane::desktop_shell {
namespace {

namespace mw = market_worker;
using testing::DataHome;
using testing::ScratchDirectory;

workspace_surface::SharedState new_shared() {
  return native_ui::new_shared_desktop_state<mw::SessionRetirementWait,
                                             ui::WeakEntity<workspace_surface::WorkspaceSurface>>();
}

// The application is shared by the whole process, so this list can hold windows that the current
// test did not open.
std::vector<ui::WindowId> open_windows() {
  return ui::testing::app().windows();
}

// The windows opened since `before`, in the order they opened.
std::vector<ui::Window*> opened_since(const std::vector<ui::WindowId>& before) {
  std::vector<ui::Window*> opened;
  for (const ui::WindowId id : open_windows())
    if (std::find(before.begin(), before.end(), id) == before.end())
      opened.push_back(ui::testing::app().window(id));
  return opened;
}

// Keeps what a started terminal depends on alive until the test is over: the engine, the worker
// halves and the observers. Teardown closes all windows still open, so the next test begins with
// none.
class TerminalLaunchTest : public ::testing::Test {
 protected:
  TerminalLaunchTest() : data_(home_.path()) {}
  ~TerminalLaunchTest() override {
    // The observers go first, so that closing the windows quits nothing;
    // the worker halves before the windows, so no handle waits for them.
    observers_ = {};
    workers_.clear();
    // The ids come back as a copy, so closing windows does not disturb the loop.
    for (const ui::WindowId id : open_windows())
      ui::testing::close_and_wait(id);
  }

  // One fixed session per symbol, its worker half held by the test.
  DesktopRuntime fixed_runtime(std::size_t sessions) {
    DesktopRuntime runtime;
    for (std::size_t i = 0; i < sessions; ++i) {
      // Counting from 1 gives each session its own numbers: three sessions get 1, 2 and 3.
      auto [handle, session] = mw::build_market_session(i + 1, i + 1, mw::default_rithmic_instrument("MNQ"),
                                                        i + 1, 1, std::nullopt, 1);
      // The two halves part here. The handle travels with the runtime, while the worker half stays
      // in the fixture, so a test decides when the workers go by clearing that list.
      runtime.fixed_sessions.push_back(std::move(handle));
      workers_.push_back(std::move(session));
    }
    return runtime;
  }

  // The restored default workspace on a worker serving the scripted engine.
  DesktopRuntime restored_runtime() {
    RuntimeServices services;
    auto client = engine_.client();
    // The hook owns a copy of the client and hands out another at each call, so it does not refer
    // back to this function's locals.
    services.engine = [client]() -> foundation::Result<market_runtime::MarketEngineClient, std::string> {
      return client;
    };
    DesktopRuntimeOutcome outcome = start_desktop_runtime({}, services);
    // A fatal assertion cannot be used in a function that returns a value. A failed start is
    // recorded here and an empty runtime goes back to the caller.
    EXPECT_TRUE(std::holds_alternative<DesktopRuntime>(outcome));
    return std::holds_alternative<DesktopRuntime>(outcome) ? std::move(std::get<DesktopRuntime>(outcome))
                                                           : DesktopRuntime{};
  }

  ui::UiApp ui_{ui::testing::app()};
  // Has to stay above data_: members are initialised in the order of declaration, and data_ is
  // built from this directory's path.
  ScratchDirectory home_;
  DataHome data_;
  mw::testing::ScriptedEngine engine_;
  std::vector<mw::MarketSession> workers_;
  TerminalObservers observers_;
};

// Checks what the first and the later windows have in common. Placement differs between them, so
// each test checks that itself.
void expect_terminal_window(const ui::Window& window) {
  EXPECT_EQ(window.title(), "Torvelane");
  EXPECT_EQ(window.content_size().width, 1280.0F);
  EXPECT_EQ(window.content_size().height, 820.0F);
  EXPECT_TRUE(window.options().titlebar.appears_transparent);
  EXPECT_EQ(window.options().titlebar.traffic_light_position.x, 9.0F);
  EXPECT_EQ(window.options().titlebar.traffic_light_position.y, 9.0F);
  EXPECT_EQ(window.options().state, ui::WindowState::Normal);
  // Guards the two dereferences below. A failure leaves this helper only, and the calling test
  // goes on.
  ASSERT_TRUE(window.options().min_size);
  EXPECT_EQ(window.options().min_size->width, terminal_chrome::TERMINAL_WINDOW_MIN_SIZE.width);
  EXPECT_EQ(window.options().min_size->height, terminal_chrome::TERMINAL_WINDOW_MIN_SIZE.height);
}

TEST_F(TerminalLaunchTest, PerSessionWindowsOpenCentredThenAllOneStepFurther) {
  const auto before = open_windows();
  auto started = start_terminal_app(fixed_runtime(3), new_shared(), nullptr, ui_, &observers_);
  ASSERT_TRUE(started);
  // No window was given, so no view comes back for the caller to place: each session has a window
  // of its own.
  EXPECT_FALSE(*started);
  const std::vector<ui::Window*> windows = opened_since(before);
  ASSERT_EQ(windows.size(), 3U);
  for (const ui::Window* window : windows)
    expect_terminal_window(*window);
  EXPECT_TRUE(windows[0]->options().placement.centered);
  const ui::Point centre = windows[0]->position();
  for (std::size_t i = 1; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Later windows are measured from the first one, not from their neighbour. With the first at
    // x, the second and the third both stand at x plus one step, not at one and two steps.
    EXPECT_EQ(windows[i]->position().x, centre.x + SESSION_WINDOW_STEP);
    EXPECT_EQ(windows[i]->position().y, centre.y + SESSION_WINDOW_STEP);
  }
  // Each window's root is the terminal view: its first frame draws.
  ui::testing::app().run_until(foundation::Deadline::after(std::chrono::seconds(5)), [&] {
    return std::none_of(windows.begin(), windows.end(), [](ui::Window* w) { return w->frame_requested(); });
  });
  for (ui::Window* window : windows)
    EXPECT_TRUE(window->capture());
}

TEST_F(TerminalLaunchTest, AGivenWindowTakesTheFirstSessionOrTheRestoredTabs) {
  auto given = ui_.open_window(terminal_window_options(), [](ui::UiWindow&) { return ui::AnyView(); });
  ASSERT_TRUE(given);
  struct Case {
    const char* name;
    bool restored;
    std::size_t new_windows;
  };
  // Both cases use the same given window, and the second root replaces the first. Of two fixed
  // sessions the first takes that window and the other opens one; restored tabs share a single
  // window, so none is added.
  for (const Case& c : {Case{"two fixed sessions", false, 1}, Case{"restored tabs", true, 0}}) {
    SCOPED_TRACE(c.name);
    // Taken after the given window was opened, so that window is not counted among the new ones.
    const auto before = open_windows();
    auto started = start_terminal_app(c.restored ? restored_runtime() : fixed_runtime(2), new_shared(),
                                      *given, ui_, &observers_);
    ASSERT_TRUE(started);
    ASSERT_TRUE(*started);
    (*given)->set_root(**started);
    const std::vector<ui::Window*> windows = opened_since(before);
    ASSERT_EQ(windows.size(), c.new_windows);
    if (!windows.empty()) {
      expect_terminal_window(*windows[0]);
      // The first new window already belongs to the second session, hence the step.
      EXPECT_EQ(windows[0]->options().placement.offset.x, SESSION_WINDOW_STEP);
      EXPECT_EQ(windows[0]->options().placement.offset.y, SESSION_WINDOW_STEP);
    }
  }
}

TEST_F(TerminalLaunchTest, TheRestoredWorkspaceOpensOneCentredWindowAndNeedsItsSessionChannel) {
  // Static, so the account outlives the fixture's teardown, which still has windows to close.
  static const terminal_chrome::testing::SignedInAccount account;
  ui_.set_asset_source(ui_assets::EmbeddedAssets::fetch);
  ASSERT_TRUE(install_application_services(ui_));
  const auto before = open_windows();
  auto started = start_terminal_app(restored_runtime(), new_shared(), nullptr, ui_, &observers_, account);
  ASSERT_TRUE(started);
  const std::vector<ui::Window*> windows = opened_since(before);
  ASSERT_EQ(windows.size(), 1U);
  expect_terminal_window(*windows[0]);
  EXPECT_TRUE(windows[0]->options().placement.centered);
  EXPECT_EQ(windows[0]->options().placement.offset.x, 0.0F);
  // The default workspace as the user first sees it.
  ui::testing::app().run_until(foundation::Deadline::after(std::chrono::seconds(5)),
                               [&] { return windows[0]->last_frame_stats().draw_calls > 0; });
  (void)ui::testing::screenshot(*windows[0], "terminal_launch_default_workspace");

  DesktopRuntime broken = restored_runtime();
  // The rest of the restored runtime is left as it was, so the refusal can come from this one
  // member alone.
  broken.market_workspace_runtime.reset();
  // A second snapshot is needed because the window of the successful start is still open and would
  // otherwise count as new.
  const auto before_broken = open_windows();
  auto refused = start_terminal_app(std::move(broken), new_shared(), nullptr, ui_, &observers_);
  ASSERT_FALSE(refused);
  EXPECT_EQ(message(refused.error()), "workspace layout has a market workspace factory");
  // The refusal has to come before any window is opened, so that a failed start leaves nothing on
  // screen.
  EXPECT_TRUE(opened_since(before_broken).empty());
}

// The window the program builds draws the menus that its keys and clicks
// open: an overlay that took input while nothing of it was drawn would leave
// the user typing into a menu they cannot see.
TEST_F(TerminalLaunchTest, TheProgramsWindowDrawsTheOverlaysItsInputOpens) {
  static const terminal_chrome::testing::SignedInAccount account;
  ui_.set_asset_source(ui_assets::EmbeddedAssets::fetch);
  // Each check below draws a single frame after its input, so an overlay has to be there or gone
  // at once, not partway through a transition.
  ui_.set_animations_enabled(false);
  ASSERT_TRUE(install_application_services(ui_));
  // As after a sign-in in the onboarding window, which hands its window over.
  auto given = ui_.open_window(terminal_window_options(), [](ui::UiWindow&) { return ui::AnyView(); });
  ASSERT_TRUE(given);
  ui::UiWindow* drawn = *given;
  auto started = start_terminal_app(restored_runtime(), new_shared(), drawn, ui_, &observers_, account);
  ASSERT_TRUE(started);
  ASSERT_TRUE(*started);
  drawn->set_root(**started);
  ui::Window& window = drawn->window();
  // Draws and then returns the tree of that very frame. Each step calls it again after an input,
  // so that a lookup sees the result and not the earlier tree.
  const auto frame = [&]() -> const ui::Element& {
    window.draw_now();
    return *drawn->drawn_root();
  };
  const auto find = [](const ui::Element& root, std::string_view name) {
    const ui::Div* found = nullptr;
    // Visits a parent before its children and keeps the first match; the pointer stays null when
    // the name is not drawn. A std::function is used because the walk calls itself.
    std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
      const auto* div = dynamic_cast<const ui::Div*>(&e);
      if (found == nullptr && div != nullptr && div->element_id() && div->element_id()->name == name)
        found = div;
      e.for_each_child(walk);
    };
    walk(root);
    return found;
  };
  const auto click = [&](const ui::Div& div) {
    // Aims at the middle of the bounds from the last frame: an origin of 100 and a width of 40
    // give 120. The element therefore has to be drawn before it can be clicked.
    const ui::Point at{div.bounds().origin.x + div.bounds().size.width / 2,
                       div.bounds().origin.y + div.bounds().size.height / 2};
    window.dispatch_input(ui::MouseDownEvent{ui::MouseButton::Left, at, {}, 1});
    window.dispatch_input(ui::MouseUpEvent{ui::MouseButton::Left, at, {}, 1});
  };

  // A digit typed on the pane opens the typed timeframe.
  EXPECT_EQ(find(frame(), "chrome_overlay_scrim"), nullptr);
  // The digit carries its text beside the keystroke, while the escape below carries none.
  window.dispatch_input(ui::KeyDownEvent{*ui::parse_keystroke("5"), "5", false});
  EXPECT_NE(find(frame(), "chrome_overlay_scrim"), nullptr);
  window.dispatch_input(ui::KeyDownEvent{*ui::parse_keystroke("escape"), {}, false});
  EXPECT_EQ(find(frame(), "chrome_overlay_scrim"), nullptr);

  // The avatar opens the account menu, whose About row opens the dialog.
  const ui::Div* profile = find(frame(), "workspace_profile_region");
  // Fatal, because the click dereferences the pointer.
  ASSERT_NE(profile, nullptr);
  click(*profile);
  const ui::Div* about_row = find(frame(), "account_menu_about");
  ASSERT_NE(about_row, nullptr);
  click(*about_row);
  EXPECT_NE(find(frame(), "about_dialog"), nullptr);
  // Opening the dialog must also put the menu away, so the two are not drawn together.
  EXPECT_EQ(find(frame(), "account_menu"), nullptr);
}

TEST_F(TerminalLaunchTest, ClosingOneOfTwoWindowsKeepsRunningAndTheLastQuitsOnce) {
  // A count rather than a flag, so that the last check can tell one quit from two.
  int quits = 0;
  ui::Task counted = ui::testing::app().on_app_quit([&quits](ui::Application&) {
    ++quits;
    return ui::Task();
  });
  const auto before = open_windows();
  auto started = start_terminal_app(fixed_runtime(2), new_shared(), nullptr, ui_, &observers_);
  ASSERT_TRUE(started);
  std::vector<ui::Window*> windows = opened_since(before);
  ASSERT_EQ(windows.size(), 2U);
  // Windows of other tests would keep the process open: only these two count.
  ASSERT_EQ(open_windows().size(), 2U);
  // The ids are kept because the pointer to a closed window can no longer be used. Looking up the
  // id gives null once the window is gone.
  const ui::WindowId first = windows[0]->id();
  const ui::WindowId second = windows[1]->id();
  windows[0]->close();
  // Waits for something that must not happen, so the full 300 milliseconds pass when all is well.
  const bool quit_early = ui::testing::app().run_until(
      foundation::Deadline::after(std::chrono::milliseconds(300)), [&] { return quits > 0; });
  EXPECT_FALSE(quit_early);
  EXPECT_EQ(ui::testing::app().window(first), nullptr);
  ASSERT_NE(ui::testing::app().window(second), nullptr);
  EXPECT_EQ(quits, 0);

  // The worker halves go first, so that the quit retires the sessions at once.
  workers_.clear();
  ui::testing::app().window(second)->close();
  ui::testing::app().run_until(foundation::Deadline::after(std::chrono::seconds(5)),
                               [&] { return quits > 0; });
  // Runs on without a condition, which gives a second quit time to show itself before the count is
  // compared.
  ui::testing::app().run_until(foundation::Deadline::after(std::chrono::milliseconds(200)));
  EXPECT_EQ(quits, 1);
}

TEST(ApplicationServices, TheImageClientTheIdentityAndBothFontsAreInstalled) {
  ui::UiApp ui(ui::testing::app());
  ASSERT_TRUE(install_application_services(ui));
  EXPECT_EQ(terminal_chrome::account_picture_fetch_options().user_agent, "Torvelane/0.2.2");
  const auto& identity = ui::testing::app().identity();
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->id, "com.torvelane.desktop");
  EXPECT_EQ(identity->id.size(), 21U);
  EXPECT_EQ(identity->display_name, "Torvelane");
  const std::vector<std::string> families = ui::testing::app().text_system().registered_families();
  EXPECT_NE(std::find(families.begin(), families.end(), "HK Grotesk"), families.end());
  ui::TextSystem& text = ui::testing::app().text_system();
  auto regular = text.font_id(ui::Font{"HK Grotesk", {}, 400});
  auto bold = text.font_id(ui::Font{"HK Grotesk", {}, 700});
  ASSERT_TRUE(regular && bold);
  // Both weights sit under one family name, so different ids show that 700 finds a face of its own
  // and does not fall back to the 400 one.
  EXPECT_NE(*regular, *bold);
  EXPECT_EQ(text.family_name(*regular), "HK Grotesk");
  EXPECT_EQ(text.family_name(*bold), "HK Grotesk");

  // A user agent that would end its header line is refused; the client stays.
  for (const char* refused : {"", "Torvelane/0.2.2\r\nX-Injected: 1", "Torvelane\t0.2.2"}) {
    SCOPED_TRACE(refused);
    // The tab ends no line, yet it is refused with the same text as the line break.
    auto installed = install_image_http_client(refused);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error(), "image client user agent is not a header value");
    // Still the value from the installation above, so a refused call has replaced nothing.
    EXPECT_EQ(terminal_chrome::account_picture_fetch_options().user_agent, "Torvelane/0.2.2");
  }
  // These options belong to the process, not to this test's objects, so they are put back to their
  // defaults for the tests that follow.
  terminal_chrome::set_account_picture_fetch_options({});
}

}  // namespace
}  // namespace torvelane::desktop_shell
