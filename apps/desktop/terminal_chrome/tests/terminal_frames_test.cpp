// The terminal window draws only what changed: an idle window over a market
// that says nothing draws no frame, and a bar that arrives through the pane's
// mailbox draws one.
#include <gtest/gtest.h>

#include <chrono>

#include "foundation/deadline.hpp"
#include "terminal_fixture.hpp"
#include "workspace_tabs/market_wake_task.hpp"
#include "workspace_tabs/presentation_drain.hpp"

namespace torvelane::terminal_chrome {
namespace {

namespace ci = chart_integration;
namespace mw = market_worker;
using namespace std::chrono_literals;
using testing::Terminal;
using workspace_surface::WorkspaceSurface;

mw::PresentationMessage bar(std::uint64_t sequence) {
  return {mw::ChartFeedMessage{ci::ReplayDelta{ci::testing::test_bar(sequence), sequence - 1, sequence},
                               mw::RITHMIC_CONSUMER_LABEL, mw::RITHMIC_DISPLAY_NAME, 1, sequence, 1, sequence,
                               std::nullopt}};
}

TEST(TerminalFrames, AnIdleTerminalDrawsNoFrameAndABarUpdateDrawsOne) {
  Terminal t;
  t.show_bars(0, 0);
  t.frame();
  ui::Application& application = t.ui.application();
  const ui::Window& window = t.window->window();
  const auto settle = [&](std::chrono::milliseconds span) {
    (void)application.run_until(foundation::Deadline::after(span));
    return window.frame_counts();
  };

  // With the bar countdown hidden nothing on the window changes by itself.
  t.on_chart(0, 0, [](workspace_surface::ChartView& chart) {
    ASSERT_TRUE(chart.toggle_series_flag(0, "countdown_visible"));
  });
  const ui::FrameCounts settled = settle(300ms);
  const ui::FrameCounts idle = settle(1500ms);
  EXPECT_EQ(idle.built, settled.built) << "an idle terminal built frames";
  EXPECT_EQ(idle.presented, settled.presented);

  // A bar in the pane's mailbox, taken by the drain on a frame as the
  // program's drain takes it, is drawn by that one frame.
  ASSERT_EQ(t.workers[0].mailbox.push(bar(121)), mw::MailboxPushResult::Accepted);
  t.window->on_next_frame([&](ui::UiWindow& w) {
    workspace_tabs::drain_presentation_mailboxes(t.app, w, workspace_tabs::DrainAccount{true, false, true});
  });
  const ui::FrameCounts updated = settle(500ms);
  EXPECT_EQ(updated.presented, idle.presented + 1);
  EXPECT_EQ(updated.built, idle.built + 1) << "the bar cost more than the frame that drew it";

  // News in a mailbox rings the window's wake task (as in the program) and
  // asks for one frame, whose drain takes it.
  t.act([](workspace_tabs::TerminalApp& app, auto&) {
    workspace_tabs::install_market_wake(app);
    app.tabs[0].panes[0].surface.update([&](WorkspaceSurface& s, WorkspaceSurface::Context&) {
      s.session.mailbox()->set_waker(app.market_waker);
    });
  });
  ASSERT_EQ(t.workers[0].mailbox.push(bar(122)), mw::MailboxPushResult::Accepted);
  EXPECT_TRUE(application.run_until(foundation::Deadline::after(5s),
                                    [&] { return window.frame_counts().built > updated.built; }));
  EXPECT_EQ(settle(500ms).built, updated.built + 1) << "one wake, one frame";

  // A shown countdown changes once a second, and draws one frame each time.
  t.on_chart(0, 0, [](workspace_surface::ChartView& chart) {
    ASSERT_TRUE(chart.toggle_series_flag(0, "countdown_visible"));
  });
  const ui::FrameCounts shown = settle(100ms);
  const ui::FrameCounts ticking = settle(2100ms);
  EXPECT_GE(ticking.presented - shown.presented, 2U);
  EXPECT_LE(ticking.presented - shown.presented, 3U);
  EXPECT_EQ(ticking.built - shown.built, ticking.presented - shown.presented);
}

}  // namespace
}  // namespace torvelane::terminal_chrome
