// The account menu: entries and header by the account's state, the busy
// rule, the placement under the profile control, the request message, and
// the menu drawn in a real terminal window.
#include "terminal_chrome/account_menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_ui/palette_colors.hpp"
#include "terminal_fixture.hpp"

namespace torvelane::terminal_chrome {
namespace {

using desktop_clients::AccountMenuLabels;
using testing::find;
using testing::Terminal;
using testing::TerminalLayout;

// Checks the account menu from its rules up to its drawn form. Numeric account states are turned
// into title and status labels here, and those labels decide the entries, the header and the
// assumed height, which in turn feeds the placement. The later tests open the menu in a terminal
// whose listeners only record what they hear, so presses leave it open and one test can press
// several times. Changing the terminal's account labels and drawing a frame is enough to show
// another account state.
AccountMenuLabels labels_of(std::uint32_t state) {
  AccountMenuLabels labels;
  labels.title = desktop_clients::account_title_label(state);
  labels.status = desktop_clients::account_status_label(state);
  return labels;
}

// Flattens the entries to one line for comparison, with a dash for a divider. The comma is put
// before an entry once there is text, so state 0 gives "Sign in,-,About Torvelane" with no comma
// at either end.
std::string rows_of(const std::vector<AccountMenuEntry>& entries) {
  std::string out;
  for (const AccountMenuEntry& e : entries)
    out += (out.empty() ? "" : ",") + std::string(e.divider ? "-" : e.label);
  return out;
}

TEST(AccountMenu, EntriesAndHeaderFollowTheAccountState) {
  struct Case {
    std::optional<std::uint32_t> state;  // none: no account client
    const char* rows;
    AccountMenuHeader header;
    float height;
  };
  // The heights add up from parts. Two actions and a divider take 67; either kind of header adds
  // 65, giving 132; a third action adds 32, giving 164. A new row or a resized header has to move
  // these numbers too.
  const Case cases[] = {
      {0, "Sign in,-,About Torvelane", AccountMenuHeader::None, 67},
      {1, "Open browser page again,Cancel sign-in,-,About Torvelane", AccountMenuHeader::Status, 164},
      {2, "Manage Profile,About Torvelane,-,Sign out", AccountMenuHeader::Avatar, 164},
      {3, "Manage Profile,About Torvelane,-,Sign out", AccountMenuHeader::Avatar, 164},
      {4, "Sign in,-,About Torvelane", AccountMenuHeader::Status, 132},
      {5, "Sign in,-,About Torvelane", AccountMenuHeader::Status, 132},
      {6, "Sign in,-,About Torvelane", AccountMenuHeader::Status, 132},
      {std::nullopt, "Sign in,-,About Torvelane", AccountMenuHeader::Status, 132},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state ? std::to_string(*c.state) : std::string("no client"));
    // With no client the default labels are used, and they must behave like states 4 to 6: a
    // status header over the signed-out entries.
    const AccountMenuLabels labels = c.state ? labels_of(*c.state) : default_account_labels();
    EXPECT_EQ(rows_of(account_menu_entries(labels.title)), c.rows);
    EXPECT_EQ(account_menu_header(labels), c.header);
    EXPECT_EQ(account_menu_assumed_height(labels), c.height);
  }
  const std::vector<AccountMenuEntry> signed_in = account_menu_entries("Account");
  EXPECT_TRUE(signed_in.back().destructive);
  EXPECT_EQ(signed_in.back().id, "account_menu_sign_out");
}

TEST(AccountMenu, ABusyClientDisablesEveryRequestButProfileAndAbout) {
  using A = AccountMenuAction;
  for (const A action :
       {A::SignIn, A::CancelSignIn, A::SignOut, A::ReopenSignInPage, A::ManageProfile, A::About}) {
    // The two actions that stay enabled while the client is busy; the other four must turn off,
    // and all six are enabled when it is idle.
    const bool always = action == A::ManageProfile || action == A::About;
    EXPECT_TRUE(account_menu_action_enabled(action, false));
    EXPECT_EQ(account_menu_action_enabled(action, true), always);
  }
}

TEST(AccountMenu, HangsFourPixelsUnderItsAnchorNeverAboveFiftyAndInsideTheWindow) {
  struct Case {
    const char* name;
    std::optional<ui::Point> anchor;
    std::uint32_t state;
    ui::Size window;
    ui::Point origin;
  };
  const ui::Size wide{1100, 640};
  // The x is at most window width less 268, but at least 8: 1100 gives 832, and 200 would give
  // -68, so 8 wins. The y is the anchor's plus 4, raised to 50: 42 gives 46, hence 50, and 120
  // gives 124. A short window overrides that floor: with the 164 px menu of state 2, a height of
  // 200 leaves 200 - 8 - 164 = 28.
  const Case cases[] = {
      {"no anchor", std::nullopt, 2, wide, {8, 50}},
      {"a keyboard click: the control's left and bottom", ui::Point{40, 42}, 2, wide, {40, 50}},
      {"a click lower down", ui::Point{40, 120}, 2, wide, {40, 124}},
      {"the right edge", ui::Point{1080, 20}, 0, wide, {832, 50}},
      {"a short window", ui::Point{40, 120}, 2, {1100, 200}, {40, 28}},
      {"a 200 px window", ui::Point{150, 30}, 0, {200, 640}, {8, 50}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(account_menu_origin(c.anchor, labels_of(c.state), c.window), c.origin);
  }
}

// What the recording listeners heard. They keep a reference to it, so it must be declared before
// the terminal that holds them.
struct Heard {
  int dismissed = 0;
  std::vector<AccountMenuAction> actions;
};

TerminalOverlayListeners hearing(Heard& heard) {
  TerminalOverlayListeners listeners;
  listeners.account_menu.dismiss = [&heard](ui::UiWindow&) { ++heard.dismissed; };
  listeners.account_menu.apply = [&heard](AccountMenuAction a, ui::UiWindow&) { heard.actions.push_back(a); };
  return listeners;
}

// Uses the bounds of the element as last laid out, so call it after a frame has been drawn.
ui::Point centre_of(const ui::Div& div) {
  const ui::Bounds b = div.bounds();
  return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
}

// Opens the menu through the state and draws it, so that callers can look up its rows at once.
void open_account_menu(Terminal& t) {
  t.act([](workspace_tabs::TerminalApp& app, auto&) {
    app.account_menu_open = true;
    app.account_menu_anchor = ui::Point{12, 42};
  });
  t.frame();
}

TEST(AccountMenu, WhileBusyRequestsAreInertAndTheLastMessageShowsInDanger) {
  Heard heard;
  Terminal t(
      TerminalLayout{{1}}, Terminal::sized({1100, 640}),
      [](testing::TestAccount& a) {
        a.labels.busy = true;
        a.message = "sign-in request is already pending";
      },
      hearing(heard));
  open_account_menu(t);
  const ui::Div* sign_out = find(t.root(), "account_menu_sign_out");
  const ui::Div* about = find(t.root(), "account_menu_about");
  ASSERT_NE(sign_out, nullptr);
  ASSERT_NE(about, nullptr);
  // Sign out is pressed first and must leave no trace; the exact list below then proves both that
  // it was inert and that About still got through.
  t.press(centre_of(*sign_out));
  t.press(centre_of(*about));
  t.frame();
  EXPECT_EQ(heard.actions, std::vector<AccountMenuAction>{AccountMenuAction::About});
  // A disabled row must also swallow its press. If it fell through to the scrim, this count would
  // be 1.
  EXPECT_EQ(heard.dismissed, 0);

  const ui::Div* panel = find(t.root(), "account_menu");
  ASSERT_NE(panel, nullptr);
  // Each child overwrites the pointer, so the loop ends on the panel's last child, which is where
  // the message belongs. The cast below yields null if there is no child or it is not a Div.
  const ui::Element* last = nullptr;
  panel->for_each_child([&](const ui::Element& e) { last = &e; });
  const auto* message = dynamic_cast<const ui::Div*>(last);
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(message->style_ref().text.color, native_ui::hsla_from_rgba(t.state().theme.danger));
  // The message is part of the panel, so pressing it must not dismiss the menu; the press at 600,
  // 400 is outside and must.
  t.press(centre_of(*message));
  t.frame();
  EXPECT_EQ(heard.dismissed, 0);
  t.press({600, 400});
  t.frame();
  EXPECT_EQ(heard.dismissed, 1);

  // Without a header the first row sits at the panel's top.
  t.account.labels = labels_of(0);
  t.account.message.reset();
  t.frame();
  // Elements are looked up again after a frame instead of reusing the pointers found before it.
  const ui::Div* sign_in = find(t.root(), "account_menu_sign_in");
  panel = find(t.root(), "account_menu");
  ASSERT_NE(sign_in, nullptr);
  ASSERT_NE(panel, nullptr);
  EXPECT_FLOAT_EQ(sign_in->bounds().origin.y, panel->bounds().origin.y + 1.0F);
}

TEST(AccountMenu, ScreenshotsSignedInAndSignedOut) {
  for (const auto mode : {terminal_ui::ThemeMode::Light, terminal_ui::ThemeMode::Dark}) {
    const bool light = mode == terminal_ui::ThemeMode::Light;
    Heard heard;
    Terminal t(TerminalLayout{{1}}, Terminal::sized({900, 480}), {}, hearing(heard));
    testing::use_theme(t, mode);
    t.show_bars(0, 0);
    open_account_menu(t);
    // Stops the test before a picture without the menu could be taken.
    ASSERT_NE(find(t.root(), "account_menu_manage_profile"), nullptr);
    t.screenshot(light ? "account_menu_signed_in_light" : "account_menu_signed_in_dark");
    t.account.labels = labels_of(0);
    t.frame();
    ASSERT_NE(find(t.root(), "account_menu_sign_in"), nullptr);
    t.screenshot(light ? "account_menu_signed_out_light" : "account_menu_signed_out_dark");
  }
}

}  // namespace
}  // namespace torvelane::terminal_chrome
