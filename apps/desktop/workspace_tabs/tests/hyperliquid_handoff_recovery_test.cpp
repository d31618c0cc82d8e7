// One pane of the terminal, drained frame by frame as the window drains it,
// on the real market worker and engine against the local Hyperliquid market.
// After a dropped stream connection the new session's latest-history pages
// cannot join the live edge at first: the pane must say so instead of
// showing its bars as live, and go live again once a page joins.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "foundation/deadline.hpp"
#include "hyperliquid_engine.hpp"
#include "hyperliquid_test_server.hpp"
#include "market_runtime/engine_shutdown.hpp"
#include "market_worker/market_worker.hpp"
#include "ui_harness.hpp"
#include "worker_support.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"
#include "workspace_tabs/market_wake_task.hpp"
#include "workspace_tabs/presentation_drain.hpp"

namespace torvelane::workspace_tabs {
namespace {

namespace mr = market_runtime;
namespace mw = market_worker;
using namespace std::chrono_literals;
using workspace_surface::ChartStatus;
using workspace_surface::WorkspaceSurface;

constexpr DrainAccount SIGNED_IN{true, false, true};
constexpr std::string_view LIVE_TEXT = "Hyperliquid history/live handoff is current";
constexpr std::string_view JOINING = "0 Hyperliquid history is loaded; connecting the live edge";
constexpr std::int64_t NANOS_PER_SECOND = 1'000'000'000;

// The service's own history, except that the latest pages after the first
// `spoiled` ones lie half a minute off the candle grid, so the stream's
// candles of the forming minute cannot continue them. Each such page is held
// until the market has moved on two minutes, so that those candles wait in
// the live series' buffer when it arrives and the hand-off itself fails.
class OffGridLatestPages final : public mr::HistoryProvider {
 public:
  OffGridLatestPages(std::unique_ptr<mr::HistoryProvider> service,
                     const mr::testing::HyperliquidTestServer& market, int spoiled)
      : service_(std::move(service)),
        market_(market),
        spoiled_(std::make_shared<std::atomic<int>>(spoiled)) {}

  mr::HistoryFetchResult fetch_history(const mr::HistoryRequest& request) const override {
    mr::HistoryFetchResult result = service_->fetch_history(request);
    if (!result || request.window.kind != mr::HistoryWindowKind::Latest)
      return result;
    if (latest_pages_++ == 0 || spoiled_->load() <= 0)
      return result;
    for (auto& bar : result->bars)
      off_grid(bar);
    if (auto* forming = std::get_if<market_engine::CanonicalBar>(&result->forming_bar))
      off_grid(*forming);
    const int from = market_.market_minute();
    const auto deadline = foundation::Deadline::after(10s);
    while (market_.market_minute() < from + 2 && !deadline.expired() && !request.cancel_flag->load())
      std::this_thread::sleep_for(10ms);
    spoiled_->fetch_sub(1);
    return result;
  }

  // The spoiled pages still to come.
  std::shared_ptr<std::atomic<int>> spoiled() const { return spoiled_; }

 private:
  static void off_grid(market_engine::CanonicalBar& bar) {
    bar.open_time -= 30;
    bar.exchange_timestamp -= 30 * NANOS_PER_SECOND;
  }

  std::unique_ptr<mr::HistoryProvider> service_;
  const mr::testing::HyperliquidTestServer& market_;
  // Only the history worker's thread fetches.
  mutable int latest_pages_ = 0;
  std::shared_ptr<std::atomic<int>> spoiled_;
};

mr::testing::LiveMarket market() {
  mr::testing::LiveMarket plan;
  plan.minute = 600ms;
  plan.history_minutes = 90;
  // The stream's first connection drops some six seconds in; the new
  // session's covering history must join the live edge again.
  plan.drop_first_connection_at = 100;
  plan.service_errors = false;
  return plan;
}

// The window's TerminalApp with one shown 1m BTC pane whose session the
// real market worker serves from the engine.
struct Terminal {
  explicit Terminal(int spoiled_pages) : server(market()) {
    anchors = net::TrustAnchors::mozilla_roots();
    anchors.add_all(server.anchors());
    const hyperliquid_market::HyperliquidSite site{server.host(), &anchors};
    auto history = std::make_unique<OffGridLatestPages>(mr::make_hyperliquid_history_provider(site), server,
                                                        spoiled_pages);
    spoiled = history->spoiled();
    mr::EngineProvider hyperliquid;
    hyperliquid.history = std::move(history);
    hyperliquid.runtimes.hyperliquid_catalog = mr::make_hyperliquid_catalog_runtime(site);
    hyperliquid.runtimes.hyperliquid_provider = mr::make_hyperliquid_provider_runtime(site);
    auto started = mr::start_market_engine(mr::testing::idle_rithmic(), std::move(hyperliquid));
    if (!started) {
      ADD_FAILURE() << started.error();
      return;
    }
    engine.emplace(std::move(started).value());

    TerminalApp state;
    install_market_wake(state);
    WorkspaceTab tab{workspace_label(1),
                     {},
                     chart_integration::PaneWorkspace::with_single_pane(1, 16),
                     h.window->focus_handle(),
                     1};
    auto [handle, session] =
        mw::build_market_session(1, 1, mw::testing::hyperliquid_instrument(), 1, 1, std::nullopt, 1);
    handle.mailbox()->set_waker(state.market_waker);
    auto selection = handle.take_start_descriptor();
    auto surface =
        WorkspaceSurface::make(std::move(selection), std::move(handle), shared,
                               workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS, std::nullopt, *h.window);
    surface.update([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.visibility = 0; });
    tab.panes.push_back({std::move(surface), 1, 1, h.window->focus_handle()});
    state.tabs.push_back(std::move(tab));
    app = h.ui.entities().create<TerminalApp>(std::move(state));

    mw::EngineSource source =
        [client = *engine]() -> foundation::Result<mr::MarketEngineClient, std::string> { return client; };
    std::vector<mw::MarketSession> sessions;
    sessions.push_back(std::move(session));
    EXPECT_TRUE(mw::spawn_engine_market_client(source, std::nullopt, std::move(sessions), 9));
  }
  ~Terminal() {
    if (app) {
      auto ack = app.update([](TerminalApp& state, ui::EntityContext<TerminalApp>&) {
        return state.tabs[0].panes[0].surface.update(
            [](WorkspaceSurface& s, WorkspaceSurface::Context&) { return s.session.retire(); });
      });
      if (ack) {
        EXPECT_TRUE(mw::MarketSessionHandle::wait_for_retirement(std::move(*ack)));
      }
    }
    app = {};
    if (engine) {
      EXPECT_TRUE(mr::shutdown_market_engine(*engine, {5, 0}));
    }
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  const WorkspaceSurface& pane() const { return app.read().tabs[0].panes[0].surface.read(); }
  // One frame: the drain, then what the chart's render takes from its queue first.
  void drain() {
    drain_presentation_mailboxes(app, *h.window, SIGNED_IN);
    app.read().tabs[0].panes[0].surface.update([](WorkspaceSurface& s, WorkspaceSurface::Context&) {
      if (s.chart_view)
        s.chart_view->update(
            [](workspace_surface::ChartView& view, ui::EntityContext<workspace_surface::ChartView>&) {
              (void)view.apply_queued_market_updates();
            });
    });
  }

  mr::testing::HyperliquidTestServer server;
  net::TrustAnchors anchors;
  std::optional<mr::MarketEngineClient> engine;
  std::shared_ptr<std::atomic<int>> spoiled;
  ui::testing::Harness h{[](ui::UiWindow&) { return ui::into_element(ui::div()); }};
  workspace_surface::SharedState shared =
      native_ui::new_shared_desktop_state<mw::SessionRetirementWait, ui::WeakEntity<WorkspaceSurface>>();
  ui::Entity<TerminalApp> app;
};

// Ready: told the hand-off is current, or holding the snapshot that came with it.
bool live(const WorkspaceSurface& pane) {
  return pane.chart_status() == ChartStatus::Ready;
}

// The pane goes live; its stream's connection drops and the new session's
// covering history twice fails to join. The pane must stop showing itself
// live and say it is joining the live edge, and go live again, with bars
// arriving, once a page joins.
TEST(HyperliquidHandoffRecovery, APaneSaysItIsJoiningUntilARetriedHandoffSucceedsThenGoesLive) {
  Terminal terminal(2);
  ASSERT_TRUE(terminal.engine);
  std::vector<std::string> shown;
  int spoiled_left = terminal.spoiled->load();
  const auto look = [&] {
    terminal.drain();
    const WorkspaceSurface& pane = terminal.pane();
    std::string now = std::to_string(static_cast<int>(pane.chart_status())) + " " + pane.chart_detail();
    if (shown.empty() || shown.back() != now)
      shown.push_back(std::move(now));
    if (const int left = terminal.spoiled->load(); left != spoiled_left) {
      spoiled_left = left;
      shown.push_back("-- a spoiled page was answered");
    }
  };
  const auto told = [&] {
    std::string out;
    for (const auto& line : shown)
      out += "\n  " + line;
    return out;
  };
  const auto last_spoiled = [&] {
    std::size_t at = shown.size();
    while (at > 0 && shown[at - 1] != "-- a spoiled page was answered")
      --at;
    return at;
  };
  const auto joining = [&](std::size_t from) {
    for (std::size_t i = from; i < shown.size(); ++i)
      if (shown[i] == JOINING)
        return true;
    return false;
  };

  auto deadline = foundation::Deadline::after(60s);
  while (!deadline.expired() &&
         !(terminal.spoiled->load() == 0 && joining(last_spoiled()) && live(terminal.pane()))) {
    look();
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(terminal.spoiled->load(), 0) << told();
  // Live before the drop (on a loaded machine the stream may drop before
  // the first hand-off's notice comes, while the pane already holds the
  // covering snapshot), and after the failed joins the pane said it was
  // joining and then that the hand-off was current.
  const auto first_spoiled = std::find(shown.begin(), shown.end(), "-- a spoiled page was answered");
  EXPECT_TRUE(std::any_of(shown.begin(), first_spoiled, [](const std::string& line) {
    return line.front() == '1';
  })) << told();
  const std::size_t since = last_spoiled();
  ASSERT_TRUE(joining(since)) << told();
  ASSERT_TRUE(live(terminal.pane())) << told();
  // Ready again after the joining: the hand-off's notice, or the covering
  // snapshot the chart takes with it, when both arrive in one drain.
  EXPECT_TRUE(std::any_of(shown.begin() + static_cast<std::ptrdiff_t>(since), shown.end(),
                          [](const std::string& line) {
                            return line == "1 " + std::string(LIVE_TEXT) ||
                                   line == "1 market snapshot is current";
                          }))
      << told();

  // Live it stays, and its bars keep coming.
  const std::size_t now_live = shown.size() - 1;
  const std::string feed = terminal.pane().feed_line;
  deadline = foundation::Deadline::after(3s);
  while (!deadline.expired()) {
    look();
    std::this_thread::sleep_for(5ms);
  }
  for (std::size_t i = now_live; i < shown.size(); ++i)
    EXPECT_EQ(shown[i].front(), '1') << told();
  EXPECT_NE(terminal.pane().feed_line, feed);
}

}  // namespace
}  // namespace torvelane::workspace_tabs
