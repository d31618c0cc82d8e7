// The title bar in an offscreen window: what it shows for the window's
// record and the platform window's state, and that the caption and the
// window buttons are the control areas the framework runs.
#include "terminal_chrome/workspace_title_bar.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_chrome/account_access.hpp"
#include "terminal_fixture.hpp"
#include "test_support.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/elements.hpp"
#include "ui_harness.hpp"

namespace torvelane::terminal_chrome {
namespace {

using desktop_clients::AccountMenuLabels;
using terminal_ui::DesktopTheme;
using terminal_ui::ThemeMode;

// Depth first, parent before children, so a visitor that keeps only its first match gets the
// outermost one. The walk has no early stop: a visitor that wants one result must check for itself
// that it has none yet, as find does with its null test.
void walk(const ui::Element& root, const std::function<void(const ui::Element&)>& visit) {
  visit(root);
  root.for_each_child([&](const ui::Element& child) { walk(child, visit); });
}

// Returns the first Div in walk order whose id has this name, or nullptr. The pointer refers into
// the tree passed in, so it is good only as long as that tree; after another frame the tests look
// the element up again.
const ui::Div* find(const ui::Element& root, std::string_view name) {
  const ui::Div* found = nullptr;
  walk(root, [&](const ui::Element& e) {
    // The cast gives null for elements that are not a Div, so the null test has to come before the
    // id is read, and the id has to be present before its name is.
    const auto* div = dynamic_cast<const ui::Div*>(&e);
    if (found == nullptr && div != nullptr && div->element_id() && div->element_id()->name == name)
      found = div;
  });
  return found;
}

// The paths are copied into strings, so the list can be kept while later frames are drawn.
std::vector<std::string> svg_paths(const ui::Element& root) {
  std::vector<std::string> all;
  walk(root, [&](const ui::Element& e) {
    if (const auto* svg = dynamic_cast<const ui::Svg*>(&e))
      all.emplace_back(svg->asset_path());
  });
  return all;
}

// Matching the ending leaves the asset folder out of the tests. An empty list gives false, so a
// check that an icon is absent means little unless another check shows that some icon was drawn.
bool has_path(const std::vector<std::string>& paths, std::string_view ending) {
  for (const std::string& path : paths)
    if (path.ends_with(ending))
      return true;
  return false;
}

// The name may be empty: the tooltip test uses that for an account with nothing to show after the
// title.
AccountMenuLabels signed_in(std::string name) {
  AccountMenuLabels labels;
  labels.title = "Account";
  labels.status = "Signed in";
  labels.display_name = std::move(name);
  labels.email = "ada@example.com";
  return labels;
}

// tabs_enabled has to be true for these tabs to be drawn. With it false the same three tabs leave
// an empty list, which the test without a session channel relies on.
WorkspaceTitleBarInput three_tabs(ThemeMode mode = ThemeMode::Light) {
  WorkspaceTitleBarInput input;
  input.theme = DesktopTheme::make(mode);
  input.tabs = {{11, "MNQ", 1, {}}, {12, "BTC-PERP", 2, {}}, {13, "Select market", 0, {}}};
  input.active_tab = 1;
  input.tabs_enabled = true;
  input.account = signed_in("Ada Lovelace");
  return input;
}

// A window that draws the title bar over an empty page each frame.
struct TitleBarWindow {
  // build reads this afresh each time it runs, so a test changes a field and then calls h.frame()
  // to see the result.
  WorkspaceTitleBarInput input;
  WorkspaceTitleBarListeners listeners;
  // Declared last because its builder captures this and reads input and listeners: both are
  // constructed before it and destroyed after it. The captured pointer is also why a
  // TitleBarWindow must stay where it was constructed and not be copied or moved.
  ui::testing::Harness h;

  explicit TitleBarWindow(WorkspaceTitleBarInput in, ui::WindowOptions options = sized())
      : input(std::move(in)), h([this](ui::UiWindow& w) { return build(w); }, options) {
    // The asset source is in place before the frame below draws the button icons. That frame also
    // means a test can read bounds straight after construction.
    h.ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    h.frame();
  }
  // The 900 px width is what the button positions are worked out from: three buttons of 46 px take
  // 138, so the first starts at 762.
  static ui::WindowOptions sized() {
    ui::WindowOptions options;
    options.size = {900, 120};
    return options;
  }
  // The page takes the whole window both ways, so the bar is laid out against the full width and
  // its right end can be compared with the window's own width.
  ui::AnyElement build(ui::UiWindow& w) {
    ui::Div page = ui::div();
    page.size(ui::percent(100), ui::percent(100)).font_family("HK Grotesk").text_size(ui::px(14));
    page.child(render_workspace_title_bar(input, listeners, w));
    return ui::into_element(std::move(page));
  }
  // Fetches the tree on every call. Call it again after h.frame() rather than keep the old
  // reference.
  const ui::Element& root() const { return *h.window->drawn_root(); }
  // A missing element fails the test with its name and yields empty bounds, so the remaining
  // checks still run. A fatal ASSERT cannot be used here because the function returns a value.
  ui::Bounds bounds(std::string_view name) const {
    const ui::Div* div = find(root(), name);
    EXPECT_NE(div, nullptr) << name;
    return div != nullptr ? div->bounds() : ui::Bounds{};
  }
  // The point that clicks and hit tests aim at. For minimize, starting at 762 and 46 px wide, x is
  // 785.
  ui::Point centre(std::string_view name) const {
    const ui::Bounds b = bounds(name);
    return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
  }
};

// The tooltip joins title and display name with a dash, and an empty name drops the dash as well.
// The status plays no part: the offline account reads in the same form as a signed-in one.
TEST(WorkspaceTitleBar, TheProfileTooltipNamesTheSignedInAccount) {
  struct Case {
    AccountMenuLabels labels;
    std::string_view tooltip;
  };
  AccountMenuLabels offline = signed_in("Grace");
  offline.status = "Offline";
  const std::vector<Case> cases = {
      {signed_in("Ada Lovelace"), "Account \u2014 Ada Lovelace"},
      {offline, "Account \u2014 Grace"},
      {signed_in(""), "Account"},
      {signed_in("\u674e\u767d"), "Account \u2014 \u674e\u767d"},
      {default_account_labels(), "Account \u2014 Sign in"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(account_tooltip_text(c.labels), c.tooltip) << c.labels.display_name;
  EXPECT_EQ(default_account_labels().status, "Sign-in unavailable");
}

TEST(WorkspaceTitleBar, ShowsTheProfileTheTabsTheCaptionAndTheWindowButtons) {
  TitleBarWindow w(three_tabs());
  const ui::Element& root = w.root();

  const ui::Bounds bar = w.bounds("workspace_profile_region");
  EXPECT_EQ(bar.origin.y, 0.0F);
  EXPECT_EQ(bar.size.height, WORKSPACE_TITLE_BAR_HEIGHT - 1.0F);  // above the 1 px divider
  const ui::Bounds control = w.bounds("account_avatar");
  EXPECT_EQ(control.size.width, PROFILE_CONTROL_WIDTH);
  EXPECT_EQ(control.size.height, PROFILE_CONTROL_HEIGHT);
  EXPECT_EQ(control.origin.x, 16.0F);
  const ui::Div* profile = find(root, "account_avatar");
  ASSERT_NE(profile, nullptr);
  // The tooltip wrapper carries the id too; the control inside names itself.
  bool named = false;
  walk(*profile, [&](const ui::Element& e) {
    const auto* div = dynamic_cast<const ui::Div*>(&e);
    if (div != nullptr && div->accessibility_info() && div->accessibility_info()->name == "Profile menu")
      named = true;
  });
  EXPECT_TRUE(named);

  const ui::Div* list = find(root, "workspace_tab_list");
  ASSERT_NE(list, nullptr);
  // The value is read through the arrow just below, so its presence has to be a fatal check.
  ASSERT_TRUE(list->accessibility_info().has_value());
  EXPECT_EQ(list->accessibility_info()->role, ui::AccessRole::TabList);
  EXPECT_EQ(list->accessibility_info()->name, "Workspaces");
  const ui::Div* add = find(root, "add_workspace");
  ASSERT_NE(add, nullptr);
  bool add_named = false;
  // The walk includes the add element itself, so either a wrapper or a control inside it may
  // match, but role and name must be found on the same div.
  walk(*add, [&](const ui::Element& e) {
    const auto* div = dynamic_cast<const ui::Div*>(&e);
    if (div != nullptr && div->accessibility_info() &&
        div->accessibility_info()->role == ui::AccessRole::Button &&
        div->accessibility_info()->name == CREATE_WORKSPACE_TEXT)
      add_named = true;
  });
  EXPECT_TRUE(add_named);
  EXPECT_NE(find(root, "workspace_tab_drop_target"), nullptr);
  // three_tabs sets no notice, so no error dot is drawn.
  EXPECT_EQ(find(root, "workspace_creation_error"), nullptr);

  // The caption fills what the tabs leave, up to the window buttons at the
  // right edge: minimize, maximize, close, 46 px each.
  const ui::Bounds caption = w.bounds("workspace_window_drag_region");
  const ui::Bounds close = w.bounds("workspace_window_close");
  EXPECT_EQ(close.origin.x + close.size.width, 900.0F);
  // Minimize is the leftmost of the three, at 900 - 138 = 762, which is also where the caption has
  // to end.
  EXPECT_EQ(w.bounds("workspace_window_minimize").origin.x, 900.0F - 3 * 46.0F);
  EXPECT_FLOAT_EQ(caption.origin.x + caption.size.width, 900.0F - 3 * 46.0F);
  EXPECT_GT(caption.size.width, 12.0F);
  EXPECT_TRUE(has_path(svg_paths(*find(root, "workspace_window_maximize")), "window-maximize.svg"));
}

// The three tabs stay in the input, so it is the flag and not a lack of tabs that empties the
// strip.
TEST(WorkspaceTitleBar, WithoutASessionChannelOnlyTheTabStripEmpties) {
  WorkspaceTitleBarInput input = three_tabs();
  input.tabs_enabled = false;
  input.account = default_account_labels();
  TitleBarWindow w(std::move(input));
  const ui::Element& root = w.root();
  const ui::Div* list = find(root, "workspace_tab_list");
  ASSERT_NE(list, nullptr);
  int children = 0;
  // Only direct children are visited here, which is enough: with none of them there is nothing
  // deeper either.
  list->for_each_child([&](const ui::Element&) { ++children; });
  EXPECT_EQ(children, 0);
  EXPECT_EQ(find(root, "add_workspace"), nullptr);
  EXPECT_EQ(find(root, "workspace_tab_drop_target"), nullptr);
  for (std::string_view kept :
       {"workspace_profile_region", "account_avatar", "workspace_window_drag_region",
        "workspace_window_minimize", "workspace_window_maximize", "workspace_window_close"})
    EXPECT_NE(find(root, kept), nullptr) << kept;
}

TEST(WorkspaceTitleBar, ANoticeShowsTheDotWhateverItsText) {
  for (const std::string& notice :
       {std::string(), std::string("This window cannot open another chart pane")}) {
    WorkspaceTitleBarInput input = three_tabs();
    // An empty string is still a notice: the dot depends on one being set, not on it having text.
    // Tabs are turned off below to show that the dot does not need them.
    input.notice = notice;
    input.tabs_enabled = false;
    TitleBarWindow w(std::move(input));
    const ui::Div* dot = find(w.root(), "workspace_creation_error");
    // Fatal, so that the width is only read from a dot that exists.
    ASSERT_NE(dot, nullptr) << notice;
    EXPECT_EQ(w.bounds("workspace_creation_error").size.width, NOTICE_DOT_SIZE);
  }
}

TEST(WorkspaceTitleBar, TheWindowButtonsFollowTheWindowAndTheFrameworkRunsThem) {
  ui::WindowOptions options = TitleBarWindow::sized();
  options.titlebar.appears_transparent = true;
  TitleBarWindow w(three_tabs(), options);
  ui::Window& platform = w.h.window->window();

  // The caption drags the window; tabs, the add control and the buttons do not.
  EXPECT_EQ(platform.hit_test(w.centre("workspace_window_drag_region")), ui::WindowHit::Drag);
  EXPECT_EQ(platform.hit_test(w.centre("add_workspace")), ui::WindowHit::Normal);
  EXPECT_EQ(platform.hit_test(w.centre("workspace_window_maximize")), ui::WindowHit::Normal);

  // The maximize area maximizes; the button then shows the restore icon,
  // and a second press restores.
  w.input.maximized = platform.is_maximized();
  // No listener is set in this test, so the change of state has to come from the control area
  // itself.
  w.h.click(w.centre("workspace_window_maximize"));
  ASSERT_TRUE(platform.is_maximized());
  // The bar draws its icon from the input and not from the platform window, so the new state is
  // copied in and a frame drawn before the icon is checked.
  w.input.maximized = true;
  w.h.frame();
  const std::vector<std::string> maximized = svg_paths(*find(w.root(), "workspace_window_maximize"));
  EXPECT_TRUE(has_path(maximized, "window-restore.svg"));
  EXPECT_FALSE(has_path(maximized, "window-maximize.svg"));
  w.h.click(w.centre("workspace_window_maximize"));
  EXPECT_FALSE(platform.is_maximized());

  // The close area asks the window to close, through its close handlers.
  int asked = 0;
  // The subscription is held in a named variable so that it lasts to the end of the test, not just
  // this statement. The handler captures asked by reference, so asked is declared first and
  // outlives it. Returning false declines the close, and the test goes on drawing in the same
  // window.
  ui::Subscription keep = w.h.window->on_should_close([&](ui::UiWindow&) {
    ++asked;
    return false;
  });
  w.h.click(w.centre("workspace_window_close"));
  EXPECT_EQ(asked, 1);

  // A window that offers no minimize has no minimize button.
  w.input.minimize_offered = false;
  // Maximize has a flag of its own. Both are read at the next frame, and close remains with both
  // off.
  w.input.maximize_offered = false;
  w.h.frame();
  EXPECT_EQ(find(w.root(), "workspace_window_minimize"), nullptr);
  EXPECT_EQ(find(w.root(), "workspace_window_maximize"), nullptr);
  EXPECT_NE(find(w.root(), "workspace_window_close"), nullptr);
}

TEST(WorkspaceTitleBar, TheAddControlOpensAWorkspaceByPointerAndKeyboard) {
  TitleBarWindow w(three_tabs());
  int opened = 0;
  w.listeners.new_workspace = [&](ui::UiWindow&) { ++opened; };
  // The constructor has already drawn a frame with no listener, so another is needed for the add
  // control to pick this one up.
  w.h.frame();
  w.h.click(w.centre("add_workspace"));
  EXPECT_EQ(opened, 1);
  // The press focused it; Enter and Space open one each, other keys none.
  w.h.frame();
  w.h.key("enter");
  w.h.key("space");
  w.h.key("a");
  // One from the click, one from Enter, one from Space and none from the letter: three.
  EXPECT_EQ(opened, 3);
}

// A terminal window of `tabs` one-pane workspaces, 1280 px wide, with the
// tab at `active` selected; the tabs' markets take `symbols` in turn.
struct ManyTabs {
  testing::Terminal t;
  // active counts from 0 and has to be below tabs. The parentheses in the vector matter: (30, 1)
  // is thirty entries of 1, one pane for each workspace, where braces would make a list of two
  // numbers.
  ManyTabs(std::size_t tabs, std::size_t active,
           std::vector<std::string> symbols = {"MNQ", "BTC-PERP", "Select"})
      : t(testing::TerminalLayout{std::vector<std::size_t>(tabs, 1), std::move(symbols)},
          testing::Terminal::sized({1280, 160})) {
    // Selecting comes before the frame, so the bounds the tests read are those laid out with this
    // tab active.
    t.act([&](workspace_tabs::TerminalApp& app, auto& cx) { app.select_workspace(active, cx); });
    t.frame();
  }
  ui::Bounds bounds(std::string_view name) const {
    const ui::Div* div = find(t.root(), name);
    EXPECT_NE(div, nullptr) << name;
    return div != nullptr ? div->bounds() : ui::Bounds{};
  }
  // Tabs are drawn under their workspace id and not their position, so the index is first turned
  // into an id through the state. It must be below the number of tabs. The result is nullptr if no
  // such tab is drawn.
  const ui::Div* tab(std::size_t index) const {
    const ui::ElementId id = ui::ElementId::numbered_as("workspace_tab", t.state().tabs[index].workspace_id);
    const ui::Div* found = nullptr;
    walk(t.root(), [&](const ui::Element& e) {
      const auto* div = dynamic_cast<const ui::Div*>(&e);
      if (found == nullptr && div != nullptr && div->element_id() == id)
        found = div;
    });
    return found;
  }
  // The tab's label as it is painted: its text cut to the text box.
  std::string shown_label(std::size_t index) const {
    const ui::Text* label = nullptr;
    // The tab has to be drawn, as the result is dereferenced directly. The first text met inside
    // it is taken as the label.
    walk(*tab(index), [&](const ui::Element& e) {
      if (label == nullptr)
        label = dynamic_cast<const ui::Text*>(&e);
    });
    EXPECT_NE(label, nullptr) << index;
    if (label == nullptr)
      return {};
    // The element holds the whole label, so the cut is worked out again with the same style and
    // box width. The string is copied out while the temporary line still exists.
    return std::string(ui::ellipsize_line(t.window->text_system(), label->content(), label->text_style(),
                                          label->bounds().size.width)
                           .text());
  }
};

// Touching edges count as inside, and the slack absorbs rounding in summed float positions:
// against an outer edge of 1280, 1280.005 passes and 1280.02 does not.
bool within(const ui::Bounds& inner, const ui::Bounds& outer) {
  constexpr float SLACK = 0.01F;
  return inner.left() >= outer.left() - SLACK && inner.right() <= outer.right() + SLACK &&
         inner.top() >= outer.top() - SLACK && inner.bottom() <= outer.bottom() + SLACK;
}

TEST(WorkspaceTitleBar, ManyTabsNarrowThenScrollAndKeepTheActiveTabTheAddControlAndTheCaption) {
  struct Case {
    std::size_t tabs;
    std::size_t active;
  };
  // One tab that fits, then longer rows with the active tab first, last or in between, so that the
  // strip has to bring it into view from either end.
  const Case cases[] = {{1, 0}, {8, 7}, {9, 8}, {9, 0}, {12, 11}, {12, 6}, {30, 29}, {30, 17}, {30, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tabs << " tabs, active " << c.active);
    ManyTabs w(c.tabs, c.active);
    if (c.tabs == 12 && c.active == 11)
      w.t.screenshot("terminal_title_bar_twelve_tabs");
    const ui::Bounds window{{0.0F, 0.0F}, w.t.size()};
    // The full bar height, divider included, unlike the profile region, which stops 1 px short of
    // it.
    const ui::Bounds bar{{0.0F, 0.0F}, {window.size.width, WORKSPACE_TITLE_BAR_HEIGHT}};
    const ui::Bounds strip = w.bounds("workspace_tab_viewport");
    const ui::Bounds add = w.bounds("add_workspace");
    const ui::Bounds caption = w.bounds("workspace_window_drag_region");
    // Minimize is the leftmost window button, so its left edge stands for the whole group.
    const ui::Bounds buttons = w.bounds("workspace_window_minimize");
    const ui::Div* active = w.tab(c.active);
    ASSERT_NE(active, nullptr);
    const ui::Bounds tab = active->bounds();

    EXPECT_TRUE(within(strip, bar));
    EXPECT_TRUE(within(tab, strip)) << "the active tab is scrolled into view";
    EXPECT_GE(tab.size.width, WORKSPACE_TAB_MIN_WIDTH);
    EXPECT_LE(tab.size.width, WORKSPACE_TAB_WIDTH);
    EXPECT_TRUE(within(add, bar));
    // With the checks below this gives the order strip, add control, caption, buttons from left to
    // right with no overlap.
    EXPECT_GE(add.left(), strip.right()) << "the add control follows the strip";
    EXPECT_LE(add.right(), caption.left());
    EXPECT_TRUE(within(caption, bar));
    // However many tabs there are, some caption has to remain to drag the window by.
    EXPECT_GE(caption.size.width, 48.0F);
    EXPECT_LE(caption.right(), buttons.left() + 0.01F);
    EXPECT_EQ(w.t.window->window().hit_test(caption.center()), ui::WindowHit::Drag);
    if (c.tabs == 1) {
      EXPECT_EQ(tab.size.width, WORKSPACE_TAB_WIDTH) << "tabs that fit keep their width";
    }

    // Even a narrowed tab shows the start of its label.
    const ui::Text* label = nullptr;
    walk(*active, [&](const ui::Element& e) {
      if (label == nullptr)
        label = dynamic_cast<const ui::Text*>(&e);
    });
    ASSERT_NE(label, nullptr);
    const ui::ShapedLine shown = ui::ellipsize_line(w.t.window->text_system(), label->content(),
                                                    label->text_style(), label->bounds().size.width);
    std::string head(shown.text());
    // The ellipsis is three bytes in UTF-8, so dropping three leaves just the letters: "BT" and an
    // ellipsis go from 5 bytes to 2.
    if (head.ends_with("\xe2\x80\xa6"))
      head.resize(head.size() - 3);
    // The lower bound is capped at the label's own length, so a label shorter than two bytes is
    // not asked for more than it has.
    EXPECT_GE(head.size(), std::min<std::size_t>(2, label->content().size())) << shown.text();
  }
}

TEST(WorkspaceTitleBar, EveryTabKeepsItsMarketLegibleAndCrowdedTabsScroll) {
  constexpr std::string_view ELLIPSIS = "\xe2\x80\xa6";
  const std::vector<std::string> markets = {"ETH-PERP",  "BTC-PERP",  "ETH-USDC", "SOL-PERP",
                                            "AVAX-PERP", "DOGE-PERP", "MNQZ6",    "ESZ6",
                                            "NQZ6",      "CLF7",      "GCG7",     "ARB-PERP"};
  // Tabs that fit keep their full width, where a label that fits is not cut.
  {
    ManyTabs w(5, 0, markets);
    // Five tabs take the first five symbols in order, so tab i shows markets[i].
    for (std::size_t i = 0; i < 5; ++i)
      EXPECT_EQ(w.shown_label(i), markets[i]);
  }
  for (const std::size_t active : {0U, 6U, 11U}) {
    SCOPED_TRACE(::testing::Message() << "twelve tabs, active " << active);
    ManyTabs w(12, active, markets);
    if (active == 11)
      w.t.screenshot("terminal_title_bar_twelve_markets");
    // Each label keeps the head of its symbol, enough of it to tell the
    // markets apart, scrolled into view or not.
    std::set<std::string> shown;
    for (std::size_t i = 0; i < markets.size(); ++i) {
      SCOPED_TRACE(markets[i]);
      const std::string label = w.shown_label(i);
      std::string head = label;
      if (head.ends_with(ELLIPSIS))
        head.resize(head.size() - ELLIPSIS.size());
      // What is left after the ellipsis must be the start of this tab's own symbol, which also
      // shows that the symbols were handed out in order.
      EXPECT_TRUE(markets[i].starts_with(head)) << label;
      // Five characters are what separates ETH-PERP from ETH-USDC, which share their first four. A
      // shorter symbol such as ESZ6 has to appear whole.
      EXPECT_GE(head.size(), std::min<std::size_t>(5, markets[i].size())) << label;
      shown.insert(label);
    }
    // The set merges equal labels, so two markets cut to the same text would leave fewer than
    // twelve.
    EXPECT_EQ(shown.size(), markets.size()) << "distinct markets read differently";

    const ui::Bounds bar{{0.0F, 0.0F}, {w.t.size().width, WORKSPACE_TITLE_BAR_HEIGHT}};
    const ui::Bounds profile = w.bounds("workspace_profile_region");
    const ui::Bounds strip = w.bounds("workspace_tab_viewport");
    const ui::Bounds add = w.bounds("add_workspace");
    const ui::Bounds caption = w.bounds("workspace_window_drag_region");
    EXPECT_TRUE(within(strip, bar));
    EXPECT_GE(strip.left(), profile.right()) << "no tab lies under the account area";
    EXPECT_TRUE(within(w.tab(active)->bounds(), strip));
    EXPECT_TRUE(within(add, bar));
    EXPECT_GE(add.left(), strip.right()) << "no tab lies under +";
    EXPECT_LE(add.right(), caption.left());
    EXPECT_GE(caption.size.width, 48.0F);
    EXPECT_EQ(w.t.window->window().hit_test(caption.center()), ui::WindowHit::Drag);
  }
}

TEST(WorkspaceTitleBar, TheWheelScrollsAnOverflowingStripWithinItsRow) {
  ManyTabs w(30, 0);
  const ui::Bounds strip = w.bounds("workspace_tab_viewport");
  // Looks the tab up on each call, so it gives the position in the latest frame.
  const auto first_left = [&] { return w.tab(0)->bounds().left(); };
  // With the first tab active the row starts unscrolled, which is the base for the offsets below.
  ASSERT_FLOAT_EQ(first_left(), strip.left() + TAB_LIST_INSET);
  ui::Window& platform = w.t.window->window();
  // Three lines down move the row on by one narrow tab; it stays there on
  // the frames after, and no wheel takes it past either end.
  platform.dispatch_input(ui::ScrollWheelEvent{strip.center(), {0.0F, -3.0F}, true, {}});
  w.t.frame();
  // The second frame shows that redrawing does not pull the row back to the active tab.
  w.t.frame();
  EXPECT_FLOAT_EQ(first_left(),
                  strip.left() + TAB_LIST_INSET - (WORKSPACE_TAB_MIN_WIDTH + WORKSPACE_TAB_GAP));
  // Far more than the row holds: at three lines a tab, 1000 lines would be some 333 tabs, and
  // there are 30. The row has to stop with its last tab against the strip's right edge, although
  // the active tab is the first.
  platform.dispatch_input(ui::ScrollWheelEvent{strip.center(), {0.0F, -1000.0F}, true, {}});
  w.t.frame();
  EXPECT_FLOAT_EQ(w.tab(29)->bounds().right(), strip.right());
  platform.dispatch_input(ui::ScrollWheelEvent{strip.center(), {0.0F, 1000.0F}, true, {}});
  w.t.frame();
  // The same excess the other way ends at the starting position, inset included.
  EXPECT_FLOAT_EQ(first_left(), strip.left() + TAB_LIST_INSET);
}

}  // namespace
}  // namespace torvelane::terminal_chrome
