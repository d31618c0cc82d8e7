// A terminal window in an offscreen window: the window's record with real
// chart panes (each with a market session whose worker half the test
// holds), shown by the terminal's own view, with an account the test sets.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chart_integration/pane_workspace.hpp"
#include "market_worker/market_session.hpp"
#include "native_ui/shared_desktop_state.hpp"
#include "net/https_client.hpp"
#include "terminal_chrome/account_access.hpp"
#include "terminal_chrome/overlay_commands.hpp"
#include "terminal_chrome/terminal_overlays.hpp"
#include "terminal_chrome/terminal_window.hpp"
#include "test_bars.hpp"
#include "test_support.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/elements.hpp"
#include "workspace_persistence/chart_chrome_settings.hpp"
#include "workspace_surface/workspace_surface.hpp"
#include "workspace_tabs/terminal_app.hpp"

namespace torvelane::terminal_chrome::testing {

namespace mw = market_worker;
using workspace_surface::WorkspaceSurface;
using workspace_tabs::TerminalApp;

// The account as the test wants it, counting the profile refreshes asked.
class TestAccount final : public AccountAccess {
 public:
  // The overrides read these public fields at each call, so a test can change the account between
  // two frames and the next frame goes by the new values.
  bool present = true;
  bool signed_in = true;
  desktop_clients::AccountMenuLabels labels;
  std::optional<desktop_clients::AccountClientError> refusal;
  // Mutable because request_profile_refresh() is const in the interface and still has to count its
  // calls.
  mutable int refreshes = 0;

  TestAccount() {
    labels.title = "Account";
    labels.status = "Signed in";
    labels.display_name = "Ada Lovelace";
    labels.email = "ada@example.com";
  }
  bool exists() const override { return present; }
  // An absent account is not signed in whatever `signed_in` holds: present = false with signed_in
  // = true gives false.
  bool is_signed_in() const override { return present && signed_in; }
  std::optional<std::string> message;
  desktop_clients::AccountMenuLabels menu_labels() const override { return labels; }
  std::optional<std::string> last_request_message() const override {
    return present ? message : std::nullopt;
  }
  foundation::Result<void, desktop_clients::AccountClientError> request_profile_refresh() const override {
    // Counted before the refusal is looked at, so a refused request counts as well: with `refusal`
    // set, the first call leaves 1 here and returns the error.
    ++refreshes;
    if (refusal)
      return foundation::fail(*refusal);
    return {};
  }
};

// Depth first, a parent before its children, siblings in the order for_each_child() gives them.
// find() depends on this order when several elements match.
inline void walk(const ui::Element& root, const std::function<void(const ui::Element&)>& visit) {
  visit(root);
  root.for_each_child([&](const ui::Element& child) { walk(child, visit); });
}

// Gives the first Div in walk() order whose id has this name, or null. Only the name is compared,
// so numbered ids such as those of the workspace tabs all match "workspace_tab" and the first one
// met wins. The pointer goes into the tree passed in and is good only as long as that tree is.
inline const ui::Div* find(const ui::Element& root, std::string_view name) {
  const ui::Div* found = nullptr;
  walk(root, [&](const ui::Element& e) {
    const auto* div = dynamic_cast<const ui::Div*>(&e);
    // The walk has no early exit, so the null check is what keeps the first match from being
    // replaced by a later one.
    if (found == nullptr && div != nullptr && div->element_id() && div->element_id()->name == name)
      found = div;
  });
  return found;
}

// Tab t holds panes[t] panes, split side by side and then top and bottom;
// pane p of tab t shows the market `symbols[(t + p) % symbols.size()]`.
struct TerminalLayout {
  // With {1, 2, 1} and the symbols MNQ, ES, CL, tab 1 shows ES and CL, and tab 2 shows CL, as (2 +
  // 0) % 3 = 2. The symbol list needs at least one entry, since the index is taken modulo its
  // size.
  std::vector<std::size_t> panes{1};
  std::vector<std::string> symbols{"MNQ"};
  // When false, the record gets no market runtime and `sessions` stays empty; the panes still get
  // their sessions.
  bool market_worker = true;
};

// The TLS library starts before main, so before the process's headless
// application, whichever test first asks for that: at exit the application's
// workers (one may have fetched an avatar) then end before the library's own
// cleanup, whereas in the other order their thread state outlives that
// cleanup and the leak check reports it.
[[maybe_unused]] inline const bool tls_started_before_the_application =
    net::HttpsClient::create().has_value();

struct Terminal {
  ui::UiApp ui{ui::testing::app()};
  TestAccount account;
  workspace_surface::SharedState shared =
      native_ui::new_shared_desktop_state<mw::SessionRetirementWait, ui::WeakEntity<WorkspaceSurface>>();
  // One worker half for each pane, tab by tab: with panes {2, 1}, workers[2] belongs to the only
  // pane of tab 1. A test plays the worker by pushing into its mailbox.
  std::vector<mw::MarketSession> workers;
  std::optional<mw::SessionChannelReceiver> sessions;
  ui::Entity<TerminalApp> app;
  ui::UiWindow* window = nullptr;
  ui::WindowId id;

  // The window as the program makes it: its overlays call the program's
  // commands, or the stand-in `listeners` a test hands in to hear them.
  explicit Terminal(TerminalLayout layout = {}, ui::WindowOptions options = sized({1100, 640}),
                    std::function<void(TestAccount&)> account_setup = {},
                    std::optional<TerminalOverlayListeners> listeners = std::nullopt) {
    ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    // Runs before the window is opened, so that its very first render already sees the account the
    // test wants.
    if (account_setup)
      account_setup(account);
    // The record needs the window for its focus handles, so it is made inside this callback. `app`
    // has to be assigned before the overlay commands take their weak handle to it.
    auto opened = ui.open_window(options, [&](ui::UiWindow& w) {
      app = ui.entities().create<TerminalApp>(record(layout, w));
      TerminalOverlayListeners heard =
          listeners ? std::move(*listeners) : terminal_overlay_commands(app.downgrade());
      return ui::AnyView(create_terminal_window(ui.entities(), app, account, std::move(heard)));
    });
    EXPECT_TRUE(opened.has_value());
    window = *opened;
    id = window->id();
  }
  // This body runs before the members are destroyed, so the window is closed while `account`,
  // which its view was given, is still alive. The worker halves and the fixture's own handle to
  // the record are let go first.
  ~Terminal() {
    workers.clear();
    app = {};
    ui::testing::close_and_wait(id);
  }
  // A copy would close the same window id a second time, and the view would go on using the first
  // object's account.
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  static ui::WindowOptions sized(ui::Size size) {
    ui::WindowOptions options;
    options.size = size;
    options.titlebar.appears_transparent = true;
    return options;
  }

  // Workspace ids count up from 10; pane ids and consumers count up from 1 across all tabs without
  // restarting. Panes {2, 1} give workspace 10 with panes 1 and 2, and workspace 11 with pane 3.
  TerminalApp record(const TerminalLayout& layout, ui::UiWindow& w) {
    TerminalApp record;
    record.theme = terminal_ui::DesktopTheme::make(terminal_ui::ThemeMode::Light);
    record.shared_state = shared;
    if (layout.market_worker) {
      auto channel = mw::new_market_session_channel();
      sessions.emplace(std::move(channel.second));
      record.market_workspace_runtime = workspace_tabs::MarketWorkspaceRuntime{
          std::move(channel.first), std::make_shared<std::atomic<std::uint64_t>>(100),
          std::make_shared<std::atomic<std::uint64_t>>(1000),
          std::make_shared<std::atomic<std::uint64_t>>(5000)};
    }
    std::uint64_t pane_id = 1;
    std::uint64_t consumer = 1;
    for (std::size_t t = 0; t < layout.panes.size(); ++t) {
      const std::uint64_t workspace_id = 10 + t;
      // The pane workspace starts with the tab's first pane in it, under the id the inner loop
      // gives p = 0, so only later panes have to be split in.
      workspace_tabs::WorkspaceTab tab{workspace_tabs::workspace_label(workspace_id),
                                       {},
                                       chart_integration::PaneWorkspace::with_single_pane(pane_id, 4),
                                       w.focus_handle(),
                                       workspace_id};
      for (std::size_t p = 0; p < layout.panes[t]; ++p, ++pane_id, ++consumer) {
        if (p > 0) {
          // Each split divides the pane added just before it: p = 1 splits along axis 0, p = 2
          // along axis 1, p = 3 along axis 0 again.
          const std::uint8_t axis = p % 2 == 1 ? 0 : 1;
          EXPECT_TRUE(tab.pane_workspace.split_pane(pane_id - 1, axis, pane_id));
        }
        const std::string& symbol = layout.symbols[(t + p) % layout.symbols.size()];
        auto [handle, session] = mw::build_market_session(
            workspace_id, pane_id, mw::default_rithmic_instrument(symbol), consumer, 1, std::nullopt, 1);
        workers.push_back(std::move(session));
        // Taken in a statement of its own because the next one moves the handle away, and the
        // order in which a call's arguments are evaluated is not fixed.
        auto selection = handle.take_start_descriptor();
        ui::Entity<WorkspaceSurface> surface =
            WorkspaceSurface::make(std::move(selection), std::move(handle), shared,
                                   workspace_persistence::DEFAULT_CHART_CHROME_SETTINGS, std::nullopt, w);
        tab.panes.push_back({surface, pane_id, consumer, w.focus_handle()});
      }
      record.tabs.push_back(std::move(tab));
    }
    workspace_tabs::renumber_tab_focus_order(record.tabs);
    return record;
  }

  void frame() { window->window().draw_now(); }
  // Dereferences drawn_root() as it is, so a tree must have been drawn. Elements found before a
  // frame() should be looked up again after it.
  const ui::Element& root() const { return *window->drawn_root(); }
  const TerminalApp& state() const { return app.read(); }
  template <typename F>
  decltype(auto) act(F&& f) {
    return app.update([&](TerminalApp& a, ui::EntityContext<TerminalApp>& cx) { return f(a, cx); });
  }
  const ui::Entity<WorkspaceSurface>& surface(std::size_t tab, std::size_t pane) const {
    return state().tabs[tab].panes[pane].surface;
  }
  // `f` gets no context; a change that needs one goes through surface(tab, pane).update() instead,
  // as in show_bars().
  template <typename F>
  void on_surface(std::size_t tab, std::size_t pane, F&& f) {
    surface(tab, pane).update([&](WorkspaceSurface& s, WorkspaceSurface::Context&) { f(s); });
  }
  ui::RgbaImage screenshot(std::string_view name) { return ui::testing::screenshot(window->window(), name); }

  // The pane's chart gets `bars` bars of the test series and its market
  // data host, as after a session's first snapshot.
  void show_bars(std::size_t tab, std::size_t pane, std::uint64_t bars = 120) {
    auto built = chart_integration::build_publication(chart_integration::testing::test_instrument(), true,
                                                      chart_integration::testing::test_bar_definition(), 1,
                                                      chart_integration::testing::test_bars(1, bars));
    ASSERT_TRUE(built);
    // The whole series arrives as one message covering bars 1 to `bars`. After the default 120,
    // the next bar to push is 121.
    surface(tab, pane).update([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      s.apply_market_event({mw::ChartFeedMessage{std::move(*built), mw::RITHMIC_CONSUMER_LABEL,
                                                 mw::RITHMIC_DISPLAY_NAME, 1, bars, 1, bars, std::nullopt}},
                           cx);
      // The worker half only sits in `workers`, so the live connection and the ready chart are set
      // by hand.
      s.apply_connection_status(3, "Live", cx);
      s.apply_chart_status(workspace_surface::ChartStatus::Ready, {}, cx);
      s.feed_phase = workspace_surface::ChartFeedPhase::Idle;
    });
    ASSERT_TRUE(surface(tab, pane).read().chart_view.has_value());
  }
  template <typename F>
  void on_chart(std::size_t tab, std::size_t pane, F&& f) {
    // Dereferences chart_view, so the pane needs show_bars() first. The notify() stands in for the
    // one `f` has no context to make.
    surface(tab, pane).read().chart_view->update(
        [&](workspace_surface::ChartView& v, ui::EntityContext<workspace_surface::ChartView>& cx) {
          f(v);
          cx.notify();
        });
  }
  // Draws no frame, so call frame() before reading the result from the tree.
  void press(ui::Point at, ui::MouseButton button = ui::MouseButton::Left) {
    window->window().dispatch_input(ui::MouseDownEvent{button, at, {}, 1});
    window->window().dispatch_input(ui::MouseUpEvent{button, at, {}, 1});
  }
  ui::Size size() const { return window->window().content_size(); }
};

// The window and every pane in `mode`, the panes' charts too.
inline void use_theme(Terminal& t, terminal_ui::ThemeMode mode) {
  const terminal_ui::DesktopTheme theme = terminal_ui::DesktopTheme::make(mode);
  // This only assigns the record's field, so the loops below hand the theme to the surfaces of
  // every tab, shown or not.
  t.act([&](TerminalApp& app, auto&) { app.theme = theme; });
  for (std::size_t tab = 0; tab < t.state().tabs.size(); ++tab)
    for (std::size_t pane = 0; pane < t.state().tabs[tab].panes.size(); ++pane)
      t.surface(tab, pane).update(
          [&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.apply_theme(theme, cx); });
}

}  // namespace torvelane::terminal_chrome::testing
