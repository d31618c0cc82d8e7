// The About dialog: its status table, the system name, the centred card
// and its scrim, drawn in a real terminal window.
#include "terminal_chrome/about_dialog.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_ui/palette_colors.hpp"
#include "terminal_chrome/account_menu_commands.hpp"
#include "terminal_fixture.hpp"

namespace torvelane::terminal_chrome {
namespace {

using testing::find;
using testing::Terminal;
using testing::TerminalLayout;
using workspace_tabs::UpdateClientLink;
using workspace_tabs::UpdateStatusCode;

// A link whose channels lead nowhere: the dialog reads only its status.
UpdateClientLink link_with(UpdateStatusCode code, std::optional<std::string> text,
                           std::string system = std::string(workspace_tabs::DETECTING_SYSTEM_TEXT)) {
  // The request receiver and the response sender stay in these locals and go when the function
  // returns. A test that wants to read what was asked builds its own link and keeps the receiver.
  auto requests = foundation::bounded_channel<update::UpdateClientRequest>(1);
  auto responses = foundation::bounded_channel<update::UpdateClientEvent>(1);
  UpdateClientLink link{
      std::move(requests.first), std::move(responses.second), std::nullopt, {}, std::move(system), false};
  link.update_status = {code, std::move(text)};
  return link;
}

// Runs each status through about_update_line and checks the text, the tone and the offered action
// together, then the system name and the two button labels.
TEST(AboutDialog, TheStatusTableGivesTextColourAndAction) {
  using U = UpdateStatusCode;
  using T = UpdateStatusTone;
  struct Case {
    // None stands for a session with no update client at all, which differs from a client that has
    // not reported yet.
    std::optional<U> code;
    std::optional<std::string> text;
    const char* line;
    T tone;
    std::optional<UpdateAction> action;
  };
  // The status text is used in two ways: with Available it is the version set into the sentence,
  // with Failed it is the whole line as it came. These two rows are also the ones that offer an
  // action.
  const Case cases[] = {
      {std::nullopt, std::nullopt, "Update checking is unavailable in this session.", T::Faint, std::nullopt},
      {U::Initial, std::nullopt, "Checking for updates\u2026", T::Faint, std::nullopt},
      {U::Checking, std::nullopt, "Checking for updates\u2026", T::Faint, std::nullopt},
      {U::UpToDate, std::nullopt, "Torvelane is up to date.", T::Up, std::nullopt},
      {U::Available, "1.2.3", "Torvelane 1.2.3 is available.", T::Up, UpdateAction::UpdateAndRestart},
      {U::Failed, "update client stopped unexpectedly", "update client stopped unexpectedly", T::Danger,
       UpdateAction::CheckAgain},
      {U::PreparingRestart, std::nullopt, "Preparing update and restart\u2026", T::Faint, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // Made anew for each row, so that no status carries over from the row before.
    std::optional<UpdateClientLink> link;
    if (c.code)
      link = link_with(*c.code, c.text);
    const AboutUpdateLine line = about_update_line(link);
    EXPECT_EQ(line.text, c.line);
    EXPECT_EQ(line.tone, c.tone);
    EXPECT_EQ(line.action, c.action);
  }
  // With no link the name falls back to a fixed one. With a link its own text is shown, which in
  // link_with is the detecting text unless the test gives another.
  EXPECT_EQ(about_system_name(std::nullopt), "linux");
  EXPECT_EQ(about_system_name(link_with(U::Initial, std::nullopt)), "Detecting system\u2026");
  EXPECT_EQ(about_system_name(link_with(U::UpToDate, std::nullopt, "windows 10")), "windows 10");
  EXPECT_EQ(update_action_label(UpdateAction::UpdateAndRestart), "Update now");
  EXPECT_EQ(update_action_label(UpdateAction::CheckAgain), "Retry");
}

// Counts and a list instead of flags, so that a listener called twice for one press shows up.
struct Heard {
  int dismissed = 0;
  int closed = 0;
  std::vector<UpdateAction> actions;
};

// The listeners refer to the caller's record and only write into it. The record must outlive the
// terminal, which is why the tests declare it first.
TerminalOverlayListeners hearing(Heard& heard) {
  TerminalOverlayListeners listeners;
  listeners.about.dismiss = [&heard](ui::UiWindow&) { ++heard.dismissed; };
  listeners.about.close = [&heard](ui::UiWindow&) { ++heard.closed; };
  listeners.about.update_action = [&heard](UpdateAction a, ui::UiWindow&) { heard.actions.push_back(a); };
  return listeners;
}

// Reads the bounds of the last layout, so a frame must have been drawn since the last change.
ui::Point centre_of(const ui::Div& div) {
  const ui::Bounds b = div.bounds();
  return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
}

TEST(AboutDialog, TheCardStaysCentredAndOnlyPressesOnTheDimmedAreaReachTheScrim) {
  // The card's width is expected to be the same in all three windows, down to 400 x 300; only its
  // place follows the window.
  for (const ui::Size size : {ui::Size{1100, 640}, ui::Size{700, 420}, ui::Size{400, 300}}) {
    Heard heard;
    Terminal t(TerminalLayout{{1}}, Terminal::sized(size), {}, hearing(heard));
    // The state is set directly, without going through a menu. The frame after it lays the dialog
    // out, and only then can its elements be found.
    t.act([](workspace_tabs::TerminalApp& app, auto&) {
      app.update_client = link_with(UpdateStatusCode::Available, "1.2.3", "linux 6.1");
      app.about_open = true;
    });
    t.frame();
    const ui::Div* card = find(t.root(), "about_dialog");
    ASSERT_NE(card, nullptr);
    const ui::Bounds b = card->bounds();
    EXPECT_FLOAT_EQ(b.size.width, ABOUT_CARD_WIDTH);
    // Half a pixel is allowed, as centring an odd remainder may fall between two pixels.
    EXPECT_NEAR(b.origin.x + b.size.width / 2, size.width / 2, 0.5F);
    EXPECT_NEAR(b.origin.y + b.size.height / 2, size.height / 2, 0.5F);

    // The header's padding and the body's edge are the card's.
    t.press({b.origin.x + 3, b.origin.y + 3});
    // Another button in the opposite corner: the card has to hold back any press on it, not only a
    // left one.
    t.press({b.origin.x + b.size.width - 3, b.origin.y + b.size.height - 3}, ui::MouseButton::Right);
    t.frame();
    EXPECT_EQ(heard.dismissed, 0);
    const ui::Div* action = find(t.root(), "about_update_action");
    const ui::Div* close = find(t.root(), "about_dialog_close");
    ASSERT_NE(action, nullptr);
    ASSERT_NE(close, nullptr);
    EXPECT_FLOAT_EQ(close->bounds().size.width, 24.0F);
    // The recording listeners leave about_open as it is, so the dialog is still there afterwards
    // and its close button can be pressed next.
    t.press(centre_of(*action));
    t.frame();
    // Looked up again because the frame in between built new elements; the earlier pointer belongs
    // to the old ones.
    close = find(t.root(), "about_dialog_close");
    ASSERT_NE(close, nullptr);
    t.press(centre_of(*close));
    t.frame();
    // One press gives one action and one close. The dismissals are checked further down, so a
    // press that also fell through to the scrim would be seen there.
    EXPECT_EQ(heard.actions, std::vector<UpdateAction>{UpdateAction::UpdateAndRestart});
    EXPECT_EQ(heard.closed, 1);
    // Only a left press on the dimmed area dismisses; the others stop there.
    t.press({2, size.height - 2}, ui::MouseButton::Right);
    t.press({2, size.height - 2}, ui::MouseButton::Middle);
    t.frame();
    EXPECT_EQ(heard.dismissed, 0);
    // The same point as the two presses before it, in the bottom left corner of the window, so
    // that only the button makes the difference.
    t.press({2, size.height - 2});
    t.frame();
    EXPECT_EQ(heard.dismissed, 1);
  }
}

// Uses the listeners the application itself makes, not recording ones, and follows a request into
// the channel that the update client would read.
TEST(AboutDialog, TheWindowsUpdateNowAsksItsOwnUpdateClient) {
  auto requests = foundation::bounded_channel<update::UpdateClientRequest>(1);
  auto responses = foundation::bounded_channel<update::UpdateClientEvent>(1);
  Terminal t(TerminalLayout{{1}});
  // The link takes the sending half for requests and the receiving half for responses. The other
  // halves stay in the test, which plays the update client.
  t.act([&](workspace_tabs::TerminalApp& app, auto&) {
    app.update_client = UpdateClientLink{
        std::move(requests.first), std::move(responses.second), std::nullopt, {}, "linux 6.1", false};
    app.update_client->update_status = {UpdateStatusCode::Available, "1.2.3"};
    app.about_open = true;
  });
  const AboutDialogListeners listeners = about_dialog_listeners(t.app.downgrade());
  ASSERT_TRUE(listeners.update_action);
  // Called directly, with no dialog drawn or pressed; the test above covers the way from the
  // button to the listener.
  listeners.update_action(UpdateAction::UpdateAndRestart, *t.window);
  // Does not wait, so the request must already be in the channel when the listener returns.
  const auto sent = requests.second.try_recv();
  ASSERT_TRUE(sent.has_value());
  EXPECT_EQ(*sent, update::UpdateClientRequest::UpdateAndRestart);
  // No response was ever sent, so the new status and the pending mark come from the listener
  // itself and not from an answer.
  EXPECT_EQ(t.state().update_client->update_status.code, UpdateStatusCode::PreparingRestart);
  EXPECT_TRUE(t.state().update_client->update_request_pending);
}

TEST(AboutDialog, ScreenshotsWithAnAvailableUpdateAndWithAFailure) {
  for (const auto mode : {terminal_ui::ThemeMode::Light, terminal_ui::ThemeMode::Dark}) {
    const bool light = mode == terminal_ui::ThemeMode::Light;
    Heard heard;
    Terminal t(TerminalLayout{{1}}, Terminal::sized({900, 520}), {}, hearing(heard));
    testing::use_theme(t, mode);
    t.show_bars(0, 0);
    t.act([](workspace_tabs::TerminalApp& app, auto&) {
      app.update_client = link_with(UpdateStatusCode::Available, "0.3.0", "linux 6.1 x86_64");
      app.about_open = true;
    });
    const terminal_ui::DesktopTheme& theme = t.state().theme;
    const float scale = t.window->window().scale_factor();
    // Takes a theme colour through the conversion to a pixel, so that it can be compared with what
    // the screenshot holds.
    const auto flat = [](ui::Rgba c) { return ui::testing::opaque_pixel(native_ui::hsla_from_rgba(c)); };
    // The card's border and fill, the status box behind the line, the line in
    // its tone and the action's label.
    const auto check = [&](std::string_view name, ui::Rgba tone) {
      t.frame();
      // The elements of the frame the screenshot draws.
      const ui::RgbaImage shot = t.screenshot(name);
      const ui::Div* card = find(t.root(), "about_dialog");
      const ui::Div* action = find(t.root(), "about_update_action");
      // A failed assertion leaves only this lambda; the test goes on with the next status.
      ASSERT_TRUE(card != nullptr && action != nullptr) << name;
      SCOPED_TRACE(name);
      const ui::Bounds b = card->bounds();
      const auto at = [&](float x, float y) { return ui::testing::pixel_at(shot, scale, {x, y}); };
      // Half a pixel inside the left edge lies on the border line. Its colour is flattened over
      // the card's fill before comparing, and a small distance is allowed for rounding in the
      // blend.
      EXPECT_LE(ui::testing::channel_distance(
                    at(b.left() + 0.5F, b.center().y),
                    flat(native_ui::flatten_over(theme.border_secondary, theme.surface_secondary))),
                3)
          << "the card's border";
      // Six pixels in is past the border and still left of the status box, where 21 pixels in, at
      // the height of the action, is inside it. Both are flat fills and must match exactly.
      EXPECT_EQ(at(b.left() + 6, b.center().y), flat(theme.surface_secondary)) << "the card";
      EXPECT_EQ(at(b.left() + 21, action->bounds().center().y), flat(theme.surface)) << "the status box";
      // A band over the whole width of the card at the action's height, which takes in the status
      // line beside it.
      const ui::Bounds status{{b.left(), action->bounds().top()},
                              {b.size.width, action->bounds().size.height}};
      // Smoothed text has few pixels in its full colour, so the check counts those near it and
      // asks for more than 8 instead of looking at one point.
      EXPECT_GT(ui::testing::pixels_near(shot, scale, status, flat(tone), 60), 8U) << "the status line";
      EXPECT_GT(ui::testing::pixels_near(shot, scale, action->bounds(), flat(theme.text_primary), 60), 8U)
          << "the action's label";
    };
    check(light ? "about_dialog_available_light" : "about_dialog_available_dark", theme.bullish);
    // Only the status changes; the same window is drawn again, so the second picture also shows
    // that the dialog follows a change while open.
    t.act([](workspace_tabs::TerminalApp& app, auto&) {
      app.update_client->update_status = {UpdateStatusCode::Failed, "update client stopped unexpectedly"};
    });
    check(light ? "about_dialog_failed_light" : "about_dialog_failed_dark", theme.danger);
  }
}

}  // namespace
}  // namespace torvelane::terminal_chrome
