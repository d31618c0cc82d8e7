/*
 * Draws a market workspace pane in different states and checks what appears: the notice over the
 * chart, the side panel with its resize handle and column menu, and pictures in both themes. A
 * typical test changes the surface inside `act`, builds an element tree with `show`, then searches
 * that tree by element id, text or bounds. The tree reflects the state at the time of drawing, so
 * checks on it need a new draw after a change, while checks on `pane.state()` do not. The
 * notice-kind and drag tests draw nothing.
 */
#include <gtest/gtest.h>

#include "view_support.hpp"
#include "workspace_surface/market_workspace_view.hpp"
#include "workspace_surface/order_book_side_panel.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;
using terminal_ui::DesktopTheme;
using terminal_ui::ThemeMode;

// The number given to the render arguments. Ids such as `primary_chart` and `side_panel_resize`
// are numbered with it, so a lookup has to use the same value.
constexpr std::uint64_t PANE = 7;

TEST(MarketWorkspaceView, NoticeKindPutsTheConnectionOverTheChartStatus) {
  struct Case {
    std::uint8_t connection;
    std::uint8_t chart;
    bool market;
    std::uint8_t kind;
  };
  // Connection 5 gives unavailable with or without a market. Connection 4 gives reconnecting when
  // there is a market but loading when there is none, even though the chart code is 1 in the first
  // case. Connections 0 and 255 turn a chart at 1 into stale. In the last three rows the chart
  // code decides: 4 is unavailable, 2 is stale and 3 is reconnecting.
  const std::vector<Case> cases{
      {1, 1, true, NOTICE_NONE},           {5, 1, true, NOTICE_UNAVAILABLE},
      {5, 0, false, NOTICE_UNAVAILABLE},   {4, 1, true, NOTICE_RECONNECTING},
      {4, 0, false, NOTICE_LOADING},       {0, 1, true, NOTICE_STALE},
      {255, 1, true, NOTICE_STALE},        {0, 0, false, NOTICE_LOADING},
      {255, 4, false, NOTICE_UNAVAILABLE}, {3, 2, true, NOTICE_STALE},
      {2, 3, true, NOTICE_RECONNECTING},
  };
  for (const Case& c : cases) {
    // Without the casts a `std::uint8_t` would be streamed as a character, and codes such as 0 or
    // 5 would be unreadable in the trace.
    SCOPED_TRACE(::testing::Message() << int(c.connection) << "/" << int(c.chart) << "/" << c.market);
    EXPECT_EQ(market_notice_kind(c.connection, c.chart, c.market), c.kind);
  }
}

// What the chart area shows for a notice: the loading overlay, a card in
// the corner or in the centre, or nothing; and the card's lines.
TEST(MarketWorkspaceView, NoticePlacementAndDetailLine) {
  ViewPane pane(rithmic_market());
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  // The fields up to `message` are input, the rest is what must be drawn. `compact` stands for the
  // corner card, which leaves its top inset automatic and stays 8 px clear of the chart's right
  // edge; the other card ends flush with that edge.
  struct Case {
    const char* name;
    std::uint8_t kind;
    bool market;
    bool busy;
    std::string message;
    bool loading_overlay;
    bool card;
    bool compact;
    std::vector<std::string> lines;
  };
  // Longer than the detail line allows: of the 200 characters the card shows the first 160,
  // followed by an ellipsis.
  const std::string long_message(200, 'x');
  // Loading is drawn as an overlay when there is no market and not at all when there is one. A
  // reconnecting card is compact while the feed is idle and full while it is busy. A message that
  // repeats the title apart from letter case is dropped, so "chart stale" under "Chart stale"
  // leaves one line.
  const std::vector<Case> cases{
      {"new pane", NOTICE_LOADING, false, false, "waiting", true, false, false, {"Loading chart", "waiting"}},
      {"compact loading shows nothing", NOTICE_LOADING, true, false, "waiting", false, false, false, {}},
      {"ready", NOTICE_NONE, true, false, "anything", false, false, false, {}},
      {"reconnecting, idle feed",
       NOTICE_RECONNECTING,
       true,
       false,
       "lost",
       false,
       true,
       true,
       {"Reconnecting chart", "lost"}},
      {"reconnecting, feed busy",
       NOTICE_RECONNECTING,
       true,
       true,
       "lost",
       false,
       true,
       false,
       {"Reconnecting chart", "lost"}},
      {"title repeated in lower case",
       NOTICE_STALE,
       true,
       false,
       "chart stale",
       false,
       true,
       true,
       {"Chart stale"}},
      {"long message",
       NOTICE_UNAVAILABLE,
       false,
       false,
       long_message,
       false,
       true,
       false,
       {"Chart unavailable", std::string(160, 'x') + "\u2026"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pane.show([&](ui::UiWindow&) {
      MarketWorkspaceRenderArgs args = market_workspace_args(pane.surface, theme, PANE);
      // With no chart view the chart area holds nothing but the notice, which the exact text
      // comparison and the search for the card's wrapper below both depend on.
      args.chart_view.reset();
      args.notice_kind = c.kind;
      args.chart_has_market = c.market;
      args.chart_feed_busy = c.busy;
      args.notice_message = c.message;
      return render_market_workspace(std::move(args));
    });
    const ui::Div* chart = find(pane.root(), ui::ElementId::numbered_as("primary_chart", PANE));
    ASSERT_NE(chart, nullptr);
    EXPECT_EQ(find(*chart, "chart_loading_status") != nullptr, c.loading_overlay);
    // Compares the whole list, so an extra line, a missing one or a changed order fails. Cases
    // that draw nothing expect an empty list.
    EXPECT_EQ(texts(*chart), c.lines);
    if (c.card) {
      // The card's wrapper is the chart area's only child here.
      const ui::Div* wrapper = nullptr;
      // Each child overwrites the pointer, so a second child added to the chart area would be
      // measured in place of the card.
      chart->for_each_child([&](const ui::Element& e) { wrapper = dynamic_cast<const ui::Div*>(&e); });
      ASSERT_NE(wrapper, nullptr);
      EXPECT_EQ(wrapper->style_ref().inset.top.is_auto(), c.compact);
      const float right_gap = chart->bounds().origin.x + chart->bounds().size.width -
                              (wrapper->bounds().origin.x + wrapper->bounds().size.width);
      EXPECT_FLOAT_EQ(right_gap, c.compact ? 8.0F : 0.0F);
    }
  }
  EXPECT_EQ(find(pane.root(), "market_workspace"), nullptr);
}

// A provider that cannot be reached: the pane says why, without a loader
// turning for nothing, until data arrives again.
TEST(MarketWorkspaceView, AnUnreachableProviderShowsWhyInsteadOfALoader) {
  ViewPane pane(rithmic_market());
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  // The arguments are built again inside each draw, so the new tree follows whatever the latest
  // `act` left on the surface.
  const auto draw = [&] {
    pane.show([&](ui::UiWindow&) {
      return render_market_workspace(market_workspace_args(pane.surface, theme, PANE));
    });
  };
  draw();
  ASSERT_NE(find(pane.root(), "chart_loading_status"), nullptr);
  // Every report while unreachable carries the reason: the first failure,
  // then each new attempt.
  for (const std::uint8_t code : {4, 1}) {
    SCOPED_TRACE(static_cast<int>(code));
    pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      // The trailing `true` reports the provider as unreachable. In the first test's table
      // connection 4 without a market is a loading notice; here the same code has to give the
      // reconnecting card with the reason on it.
      s.apply_connection_status(code, "Hyperliquid host could not be resolved", cx, true);
    });
    draw();
    EXPECT_EQ(find(pane.root(), "chart_loading_status"), nullptr);
    EXPECT_TRUE(contains(texts(pane.root()), "Reconnecting chart"));
    EXPECT_TRUE(contains(texts(pane.root()), "Hyperliquid host could not be resolved"));
    EXPECT_EQ(pane.state().connection_status_detail(), "Hyperliquid host could not be resolved");
  }
  // Connected again, still waiting for data: the loader is back.
  pane.act(
      [](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.apply_connection_status(3, "Live", cx); });
  draw();
  // The report with code 3 leaves the unreachable argument out, and that has to clear the flag. No
  // market data has been delivered, so the notice goes back to loading.
  EXPECT_FALSE(pane.state().market_unreachable);
  EXPECT_NE(find(pane.root(), "chart_loading_status"), nullptr);
}

// A pane whose start failed while its connection was still on its way: the
// card names the failure, not the connection's step, which never moves on.
TEST(MarketWorkspaceView, AChartThatFailedWhileConnectingSaysWhy) {
  ViewPane pane(rithmic_market());
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    // The connection stays at code 1 with its own message set, so two messages compete when the
    // chart fails. The card has to take the chart's.
    s.apply_connection_status(1, "Connecting to market data", cx);
    s.apply_chart_status(ChartStatus::Unavailable, "Hyperliquid startup selection was rejected", cx);
  });
  pane.show([&](ui::UiWindow&) {
    return render_market_workspace(market_workspace_args(pane.surface, theme, PANE));
  });
  const auto lines = texts(pane.root());
  EXPECT_TRUE(contains(lines, "Chart unavailable"));
  EXPECT_TRUE(contains(lines, "Hyperliquid startup selection was rejected"));
  EXPECT_FALSE(contains(lines, "Connecting to market data"));
  // A stopped connection is the reason itself.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    // Code 5 makes the connection itself the cause, so its message has to appear although the
    // chart's earlier failure has not been withdrawn.
    s.apply_connection_status(5, "Market data stopped by the provider", cx);
  });
  pane.show([&](ui::UiWindow&) {
    return render_market_workspace(market_workspace_args(pane.surface, theme, PANE));
  });
  EXPECT_TRUE(contains(texts(pane.root()), "Market data stopped by the provider"));
}

TEST(MarketWorkspaceView, SidePanelWidthFollowsTheDragWithinItsLimits) {
  Pane pane(rithmic_market());
  const auto drag = [&](float x, bool held) {
    pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.drag_side_panel(x, held, cx); });
  };
  EXPECT_FLOAT_EQ(pane.state().side_panel_width, 340.0F);
  // The drag starts at x = 600 with the panel 340 px wide, and later widths are measured from this
  // pair.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.begin_side_panel_drag(600.0F); });
  // The panel lies on the right, so moving left widens it: width = 340 + (600 - x), held between
  // 300 and 480. At 500 that is 440; at 400 it would be 540 and stops at 480; at 700 it would be
  // 240 and stops at 300. The step from 700 back to 640 stays at 300, because the sum is taken
  // from the start of the drag and not from the last clamped width, which would give 360.
  for (const auto& [x, width] : std::vector<std::pair<float, float>>{
           {500.0F, 440.0F}, {400.0F, 480.0F}, {300.0F, 480.0F}, {700.0F, 300.0F}, {640.0F, 300.0F}}) {
    drag(x, true);
    EXPECT_FLOAT_EQ(pane.state().side_panel_width, width) << x;
  }
  // Moving with no button held ends the drag; the next move resizes nothing.
  drag(650.0F, false);
  EXPECT_FALSE(pane.state().side_panel_drag);
  // The count is taken after the drag has ended, so it shows that a late move asks for no redraw
  // as well as changing no width.
  const int notifies = pane.notifies;
  // In a live drag x = 100 would push the width to its limit of 480, so an unchanged 300 proves
  // that the move was ignored.
  drag(100.0F, true);
  EXPECT_FLOAT_EQ(pane.state().side_panel_width, 300.0F);
  EXPECT_EQ(pane.notifies, notifies);

  // Closing the panel during a drag ends it and closes the column menu.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.order_book_panel_open = true;
    s.order_book_column_menu_open = true;
    s.begin_side_panel_drag(10.0F);
    s.close_order_book_panel(cx);
  });
  EXPECT_FALSE(pane.state().side_panel_drag);
  EXPECT_FALSE(pane.state().order_book_column_menu_open);
  EXPECT_FALSE(pane.state().order_book_panel_open);
}

TEST(MarketWorkspaceView, SidePanelHandleHeaderAndColumnMenu) {
  ViewPane pane(rithmic_market());
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.order_book_panel_open = true;
    // Differs from the initial 340 and lies within the drag limits, so the handle's position below
    // has to come from this state.
    s.side_panel_width = 400.0F;
    s.toggle_column_menu(cx);
  });
  const auto draw = [&] {
    pane.show([&](ui::UiWindow&) {
      return render_market_workspace(market_workspace_args(pane.surface, theme, PANE));
    });
  };
  draw();
  const ui::Div* workspace = find(pane.root(), ui::ElementId::numbered_as("market_workspace", PANE));
  const ui::Div* handle = find(pane.root(), ui::ElementId::numbered_as("side_panel_resize", PANE));
  const ui::Div* menu = find(pane.root(), "order_book_column_menu");
  // The bounds of these elements are read next, so the test stops here if one of them was not
  // drawn.
  ASSERT_TRUE(workspace && handle && menu);
  const float right = workspace->bounds().origin.x + workspace->bounds().size.width;
  EXPECT_FLOAT_EQ(handle->bounds().origin.x + handle->bounds().size.width / 2.0F, right - 400.0F)
      << "the handle is centred on the panel's left border";
  EXPECT_TRUE(contains(texts(pane.root()), "ORDER BOOK"));
  EXPECT_NE(find(pane.root(), "order_book_column_settings"), nullptr);
  EXPECT_NE(find(pane.root(), "close_side_panel"), nullptr);

  // A new view: check marks on Bid, Sell, Price, Buy and Ask only.
  const auto checked = [&] {
    std::vector<bool> marks;
    for (const OrderBookColumnEntry& entry : ORDER_BOOK_COLUMN_MENU) {
      const ui::Div* row = find(pane.root(), entry.element_id);
      EXPECT_NE(row, nullptr) << entry.element_id;
      marks.push_back(row != nullptr && contains(svg_paths(*row), "torvelane/icons/ui/check.svg"));
    }
    return marks;
  };
  EXPECT_EQ(checked(), (std::vector<bool>{false, true, true, true, true, true, false}));
  // Columns 1 to 5 are bits 1 to 5 of the mask, 0x3E. Toggling 6 adds 0x40 and gives 0x7E.
  // Toggling 0 has to change nothing; otherwise the mask would be 0x7F and the first row would get
  // a mark.
  toggle_order_book_column(pane.state().order_book_view, 6);
  toggle_order_book_column(pane.state().order_book_view, 0);
  draw();
  EXPECT_EQ(checked(), (std::vector<bool>{false, true, true, true, true, true, true}));
  EXPECT_EQ(pane.state().order_book_view.read().visible_columns(), 0x7E);
  // The mask is read from the view itself, so this step needs no new draw.
  toggle_order_book_column(pane.state().order_book_view, 6);
  EXPECT_EQ(pane.state().order_book_view.read().visible_columns(), 0x3E);

  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.dismiss_column_menu(cx); });
  draw();
  EXPECT_EQ(find(pane.root(), "order_book_column_menu_layer"), nullptr);
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.close_order_book_panel(cx); });
  draw();
  EXPECT_EQ(find(pane.root(), "market_workspace"), nullptr);
  // The resize handle belongs to the open panel and has to go with it; left behind, it would offer
  // a drag with nothing to resize.
  EXPECT_EQ(find(pane.root(), ui::ElementId::numbered_as("side_panel_resize", PANE)), nullptr);
}

// Takes three scenes in each theme: loading, unavailable and the open side panel. Each scene has
// its own pane, so no status or open menu carries over into the next picture, and the suffix keeps
// the light and dark files apart.
TEST(MarketWorkspaceView, Screenshots) {
  for (const ThemeMode mode : {ThemeMode::Light, ThemeMode::Dark}) {
    const DesktopTheme theme = DesktopTheme::make(mode);
    const std::string suffix = mode == ThemeMode::Light ? "_light" : "_dark";
    {
      ViewPane pane(rithmic_market(), {640, 360});
      pane.show([&](ui::UiWindow&) {
        return render_market_workspace(market_workspace_args(pane.surface, theme, PANE));
      });
      // Checked before the picture is taken, so a pane in the wrong state ends the test without
      // saving a misleading image.
      ASSERT_NE(find(pane.root(), "chart_loading_status"), nullptr);
      pane.screenshot("market_workspace_loading" + suffix);
    }
    {
      ViewPane pane(rithmic_market(), {640, 360});
      // A pane for this market has no chart view until data arrives, so the snapshot has to come
      // before the `chart_view->update` below.
      pane.deliver(snapshot(60));
      pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
        s.apply_connection_status(5, "Market data stopped by the provider", cx);
        // The chart view gets its theme through this call, separately from the `theme` in the
        // render arguments; without it the chart's colours need not match the pane around it.
        s.chart_view->update([&](chart_integration::LumetraChartView& view, auto&) {
          view.apply_theme(mode == ThemeMode::Dark);
        });
      });
      pane.show([&](ui::UiWindow&) {
        return render_market_workspace(market_workspace_args(pane.surface, theme, PANE));
      });
      EXPECT_TRUE(contains(texts(pane.root()), "Chart unavailable"));
      pane.screenshot("market_workspace_unavailable" + suffix);
    }
    {
      // At the initial panel width of 340 px, 900 px leaves 560 px for the chart beside it.
      ViewPane pane(rithmic_market(), {900, 420});
      pane.deliver(snapshot(60));
      pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
        s.order_book_panel_open = true;
        s.toggle_column_menu(cx);
        // The pane as the theme toggle leaves it: both views in the theme,
        // the chart current.
        s.apply_connection_status(static_cast<std::uint8_t>(ConnectionState::Live), "", cx);
        s.apply_chart_status(ChartStatus::Ready, s.chart_detail(), cx);
        s.chart_view->update([&](chart_integration::LumetraChartView& view, auto&) {
          view.apply_theme(mode == ThemeMode::Dark);
        });
        s.order_book_view.update(
            [&](terminal_ui::ReadOnlyOrderBookView& view, auto& ocx) { view.apply_theme(theme, ocx); });
      });
      pane.show([&](ui::UiWindow&) {
        return render_market_workspace(market_workspace_args(pane.surface, theme, PANE));
      });
      ASSERT_NE(find(pane.root(), "order_book_column_menu"), nullptr);
      pane.screenshot("market_workspace_side_panel" + suffix);
    }
  }
}

}  // namespace
}  // namespace torvelane::workspace_surface
