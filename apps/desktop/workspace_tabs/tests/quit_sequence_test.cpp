#include "workspace_tabs/quit_sequence.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "market_worker/market_session.hpp"
#include "native_ui/shared_desktop_state.hpp"
#include "test_support/stderr_capture.hpp"
#include "ui_harness.hpp"
#include "worker_stand_in.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"

namespace torvelane::workspace_tabs {
namespace {

namespace mw = market_worker;
using testing::WorkerStandIn;
using workspace_surface::SharedState;
using workspace_surface::WorkspaceSurface;
using Clock = std::chrono::steady_clock;

constexpr std::string_view LATE_LINE =
    "Torvelane desktop shutdown failed: desktop market worker did not retire before its deadline\n";

struct QuitFixture {
  ui::testing::Harness h{[](ui::UiWindow&) { return ui::into_element(ui::div()); }};
  SharedState shared =
      native_ui::new_shared_desktop_state<mw::SessionRetirementWait, ui::WeakEntity<WorkspaceSurface>>();
  WorkerStandIn worker;
  std::vector<ui::Entity<WorkspaceSurface>> surfaces;

  ui::Entity<WorkspaceSurface> add_pane(std::uint64_t pane_id, bool stalled = false) {
    auto [handle, half] = mw::build_market_session(1, pane_id, mw::default_rithmic_instrument("MNQ"), pane_id,
                                                   1, std::nullopt, 1);
    worker.add(std::move(half), stalled);
    auto selection = handle.take_start_descriptor();
    auto surface =
        WorkspaceSurface::make(std::move(selection), std::move(handle), shared,
                               workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS, std::nullopt, *h.window);
    surfaces.push_back(surface);
    return surface;
  }
  ui::Application& app() { return h.ui.application(); }
  // Quits ask the running loop, as the window and update paths do.
  void on_next_turn(std::function<void()> f) { app().foreground().spawn(std::move(f)).detach(); }
  // Runs the loop until the application quits; how long that took.
  Clock::duration run_until_quit() {
    const auto began = Clock::now();
    EXPECT_FALSE(app().run_until(foundation::Deadline::after(std::chrono::seconds(10))));
    return Clock::now() - began;
  }
};

TEST(QuitSequence, RetiresEverySurfaceOnceAndQuitsWithoutALineWhenTheWorkerAnswers) {
  QuitFixture f;
  f.add_pane(1);
  f.add_pane(2);
  // A pane closed earlier: released, its session retired before the quit.
  {
    auto closed = f.add_pane(3);
    closed.update([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.retire_market_session(); });
    f.surfaces.pop_back();
  }
  f.worker.start();
  int hook_runs = 0;
  ui::Task hook = f.app().on_app_quit([&](ui::Application& app) {
    ++hook_runs;
    return shutdown_on_app_quit(f.shared, app);
  });

  test_support::StderrCapture capture;
  f.on_next_turn([&f] { quit_application(f.shared, f.app()); });
  EXPECT_LT(f.run_until_quit(), std::chrono::milliseconds(1500));
  EXPECT_EQ(capture.take(), "");
  for (std::size_t i = 0; i < 3; ++i)
    EXPECT_EQ(f.worker.closes(i), 1) << "pane " << i + 1;
  // The quit hook found the shutdown done and waited for nothing.
  EXPECT_EQ(hook_runs, 1);
  EXPECT_TRUE(*f.shared.shutdown_started);
  EXPECT_TRUE(f.shared.surfaces->empty());
  EXPECT_TRUE(f.shared.pending_retirements->empty());

  // The latch holds: a later preparation retires nothing again.
  EXPECT_TRUE(std::holds_alternative<ShutdownAlreadyStarted>(prepare_shutdown(f.shared, f.app(), {})));
}

TEST(QuitSequence, AStalledWorkerAddsTwoSecondsWhileASecondQuitIsImmediate) {
  QuitFixture f;
  f.add_pane(1);
  // The stalled session belongs to a pane closed before the quit: its wait,
  // still pending, is part of the quit's.
  {
    auto closed = f.add_pane(2, true);
    closed.update([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.retire_market_session(); });
    f.surfaces.pop_back();
  }
  f.worker.start();

  test_support::StderrCapture capture;
  const auto began = Clock::now();
  f.on_next_turn([&f] {
    quit_application(f.shared, f.app());
    quit_application(f.shared, f.app());
  });
  // The second quit does not wait for the first one's retirement.
  EXPECT_LT(f.run_until_quit(), std::chrono::milliseconds(500));
  // The first one's wait still ends, after the stalled session's 2 s, and
  // quits the application once more.
  f.run_until_quit();
  const auto total = Clock::now() - began;
  EXPECT_GE(total, std::chrono::milliseconds(1900));
  EXPECT_LT(total, std::chrono::seconds(5));
  EXPECT_EQ(capture.take(), LATE_LINE);
  EXPECT_EQ(f.worker.closes(0), 1);
  EXPECT_EQ(f.worker.closes(1), 1);
}

TEST(QuitSequence, AQuitByTheFrameworkRetiresTheSurfacesThroughTheQuitHook) {
  QuitFixture f;
  f.add_pane(1);
  f.add_pane(2, true);
  f.worker.start();
  ui::Task hook =
      f.app().on_app_quit([&](ui::Application& app) { return shutdown_on_app_quit(f.shared, app); });

  test_support::StderrCapture capture;
  f.on_next_turn([&f] { f.app().quit(); });
  // The loop waits for the hook's retirement, the stalled session's 2 s included.
  const auto took = f.run_until_quit();
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_EQ(capture.take(), LATE_LINE);
  EXPECT_EQ(f.worker.closes(0), 1);
  EXPECT_EQ(f.worker.closes(1), 1);
  // After it, quit_application has nothing left to wait for.
  f.on_next_turn([&f] { quit_application(f.shared, f.app()); });
  EXPECT_LT(f.run_until_quit(), std::chrono::milliseconds(500));
}

}  // namespace
}  // namespace torvelane::workspace_tabs
