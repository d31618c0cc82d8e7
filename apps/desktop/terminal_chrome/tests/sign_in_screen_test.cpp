/*
 * Tests the sign-in screen at two levels: the pure step from account labels and message to a busy
 * flag and status, and the drawn screen under an offscreen harness. The Screen fixture holds the
 * theme, the inputs and a log of listener calls, and its harness rebuilds the element tree from
 * them on a frame. Tests then look up elements by name in the drawn tree, click or press keys, and
 * read the log, the bounds or the pixels. A changed theme or input therefore shows only after
 * another frame. The last test leaves the fixture aside and draws with the screen's own default
 * inputs and listeners.
 */
#include "terminal_chrome/sign_in_screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "native_ui/palette_colors.hpp"
#include "test_support.hpp"
#include "test_support/stderr_capture.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_harness.hpp"

namespace torvelane::terminal_chrome {
namespace {

using desktop_clients::AccountMenuLabels;
using native_ui::hsla_from_rgba;
using terminal_ui::DesktopTheme;
using terminal_ui::ThemeMode;

// Depth-first search that tests an element before its children, so the outermost, earliest match
// wins. Returns null when no Div has the name, which tests use to assert that a control is absent.
const ui::Div* find_div(const ui::Element& root, std::string_view name) {
  if (const auto* div = dynamic_cast<const ui::Div*>(&root);
      div && div->element_id() && div->element_id()->name == name)
    return div;
  const ui::Div* found = nullptr;
  root.for_each_child([&](const ui::Element& child) {
    // The child walk has no early exit, so this check keeps a later match from replacing the
    // first.
    if (!found)
      found = find_div(child, name);
  });
  return found;
}

// Compares the whole content of a Text element, so a label that merely contains the wanted words
// does not count.
bool shows_text(const ui::Element& root, std::string_view text) {
  if (const auto* t = dynamic_cast<const ui::Text*>(&root); t && t->content() == text)
    return true;
  bool found = false;
  root.for_each_child([&](const ui::Element& child) { found = found || shows_text(child, text); });
  return found;
}

// The result has labels in every case, even for an empty title. Cases that need absent labels
// build SignInScreenInputs directly instead.
SignInScreenInputs inputs(std::string title, bool queued, std::optional<std::string> message = std::nullopt) {
  AccountMenuLabels labels;
  labels.title = std::move(title);
  labels.busy = queued;
  return {labels, std::move(message)};
}

TEST(SignInScreen, StatusRowByPriority) {
  struct Case {
    const char* name;
    SignInScreenInputs in;
    bool busy;
    SignInStatus status;
  };
  // A message outranks the reopen link, which outranks the opening text. Busy is worked out apart
  // from that: "message and queued" shows Message yet stays busy, while "message alone" is not
  // busy. Waiting is recognised by the exact title, so the last three rows, off by one capital,
  // one trailing space or one missing letter, give neither busy nor Reopen.
  const Case cases[] = {
      {"no account client", {}, false, SignInStatus::Empty},
      {"signed out, idle", inputs("Sign in", false), false, SignInStatus::Empty},
      {"queued", inputs("Sign in", true), true, SignInStatus::Opening},
      {"waiting", inputs("Waiting for browser", false), true, SignInStatus::Reopen},
      {"queued and waiting", inputs("Waiting for browser", true), true, SignInStatus::Reopen},
      {"message and waiting", inputs("Waiting for browser", false, "account request timed out; try again"),
       true, SignInStatus::Message},
      {"message and queued", inputs("Sign in", true, "sign-in request is already pending"), true,
       SignInStatus::Message},
      {"message alone", inputs("Sign in", false, "x"), false, SignInStatus::Message},
      {"message without labels", {std::nullopt, std::string("m")}, false, SignInStatus::Message},
      {"other capitalisation", inputs("Waiting for Browser", false), false, SignInStatus::Empty},
      {"longer label", inputs("Waiting for browser ", false), false, SignInStatus::Empty},
      {"shorter label", inputs("Waiting for browse", false), false, SignInStatus::Empty},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SignInState state = sign_in_state(c.in);
    EXPECT_EQ(state.busy, c.busy);
    EXPECT_EQ(state.status, c.status);
  }
}

// The harness's builder captures this, so h is declared last: the theme, inputs and log are
// constructed before it and destroyed after it. The captured pointer also means a Screen must stay
// where it was constructed.
struct Screen {
  DesktopTheme theme = DesktopTheme::make(ThemeMode::Light);
  SignInScreenInputs in;
  std::vector<std::string> heard;
  ui::testing::Harness h;
  explicit Screen(SignInScreenInputs start, const ui::WindowOptions& options = sized())
      : in(std::move(start)), h([this](ui::UiWindow& w) { return build(w); }, options) {
    // Set before the frame below, so that the first frame requested here can already find the
    // embedded assets.
    h.ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    h.frame();
  }
  static ui::WindowOptions sized() {
    ui::WindowOptions options;
    options.size = {720, 560};
    return options;
  }
  ui::AnyElement build(ui::UiWindow& w) {
    // The listeners are given in order, sign in and then reopen. Each logs a word, so a test can
    // check which one ran, how often and in what sequence.
    SignInScreenListeners listeners{[this](ui::UiWindow&) { heard.emplace_back("sign in"); },
                                    [this](ui::UiWindow&) { heard.emplace_back("reopen"); }};
    return ui::into_element(render_sign_in_screen(w, theme, in, listeners));
  }
  // Dereferences the drawn root unchecked, which relies on the frame drawn by the constructor.
  const ui::Element& root() const { return *h.window->drawn_root(); }
  const ui::Div* div(std::string_view name) const { return find_div(root(), name); }
};

TEST(SignInScreen, ScreenshotsIdleOpeningAndFailed) {
  struct Shot {
    const char* name;
    ThemeMode mode;
    SignInScreenInputs in;
  };
  const Shot shots[] = {
      {"sign_in_idle_light", ThemeMode::Light, inputs("Sign in", false)},
      {"sign_in_opening_light", ThemeMode::Light, inputs("Sign in", true)},
      {"sign_in_error_light", ThemeMode::Light,
       inputs("Sign in", false, "account request timed out; try again")},
      {"sign_in_waiting_light", ThemeMode::Light, inputs("Waiting for browser", false)},
      {"sign_in_idle_dark", ThemeMode::Dark, inputs("Sign in", false)},
  };
  for (const Shot& shot : shots) {
    SCOPED_TRACE(shot.name);
    Screen s(shot.in);
    // The constructor has already drawn a light frame, so the dark shot needs the new theme and a
    // second frame before its screenshot.
    s.theme = DesktopTheme::make(shot.mode);
    s.h.frame();
    const ui::RgbaImage image = ui::testing::screenshot(s.h.window->window(), shot.name);
    const float scale = s.h.window->window().scale_factor();
    // Bounds are in logical units and the image in device pixels, hence the scale. With a left
    // edge at 100 and a scale of 2, the sample is taken at x = (100 + 6) * 2 = 212.
    const auto at = [&](std::string_view id) {
      const ui::Bounds b = s.div(id)->bounds();
      return image.pixel(static_cast<std::uint32_t>((b.left() + 6) * scale),
                         static_cast<std::uint32_t>((b.top() + 6) * scale));
    };
    EXPECT_EQ(at("onboarding_sign_in"), (ui::Rgba8{62, 99, 221, 255}));
    // Only the second button's fill follows the theme, a light or a dark grey; the first button is
    // expected to keep one colour in both modes.
    const std::uint8_t secondary = shot.mode == ThemeMode::Light ? 250 : 24;
    EXPECT_EQ(at("onboarding_sign_up"), (ui::Rgba8{secondary, secondary, secondary, 255}));
  }
}

TEST(SignInScreen, BusyButtonsHaveNoClickAndTheRowKeepsItsHeight) {
  Screen idle(inputs("Sign in", false));
  const ui::Div* sign_in = idle.div("onboarding_sign_in");
  ASSERT_NE(sign_in, nullptr);
  EXPECT_TRUE(sign_in->has_click_listener());
  EXPECT_FLOAT_EQ(sign_in->bounds().size.height, 40.0F);
  EXPECT_FLOAT_EQ(sign_in->bounds().size.width, 384.0F);
  // Both buttons run the same sign-in listener, so one click on each logs "sign in" twice.
  idle.h.click(sign_in->bounds().center());
  idle.h.click(idle.div("onboarding_sign_up")->bounds().center());
  EXPECT_EQ(idle.heard, (std::vector<std::string>{"sign in", "sign in"}));
  // Kept as a plain number to compare with the opening screen below. If the status row grew when
  // its text appeared, this edge would shift.
  const float note_top_idle = idle.div("onboarding_sign_up")->bounds().bottom();

  Screen opening(inputs("Sign in", true));
  EXPECT_TRUE(shows_text(opening.root(), OPENING_SIGN_IN_TEXT));
  for (const char* id : {"onboarding_sign_in", "onboarding_sign_up"}) {
    const ui::Div* button = opening.div(id);
    EXPECT_FALSE(button->has_click_listener()) << id;
    EXPECT_EQ(button->style_ref().cursor, ui::CursorStyle::OperationNotAllowed);
    // Clicks anyway, so the empty log below proves that a busy button does nothing, beyond having
    // no listener of its own.
    opening.h.click(button->bounds().center());
  }
  EXPECT_TRUE(opening.heard.empty());
  EXPECT_FLOAT_EQ(opening.div("onboarding_sign_up")->bounds().bottom(), note_top_idle)
      << "the column does not move with the status";

  // The title alone would give the reopen link; adding a message switches the status to Message,
  // so the link is not drawn.
  Screen failed(inputs("Waiting for browser", false, "sign-in request is already pending"));
  EXPECT_TRUE(shows_text(failed.root(), "sign-in request is already pending"));
  EXPECT_EQ(failed.div("onboarding_reopen_sign_in"), nullptr) << "the message hides the reopen link";
}

TEST(SignInScreen, ReopenLinkIsTheOnlyTabStopAndReopensOncePerKey) {
  // Queued and waiting together: Reopen wins over Opening, so the link is present and the opening
  // text is not.
  Screen s(inputs("Waiting for browser", true));
  const ui::Div* link = s.div("onboarding_reopen_sign_in");
  ASSERT_NE(link, nullptr);
  ASSERT_TRUE(link->accessibility_info());
  EXPECT_EQ(link->accessibility_info()->role, ui::AccessRole::Button);
  EXPECT_EQ(link->accessibility_info()->name, REOPEN_SIGN_IN_NAME);
  EXPECT_FALSE(shows_text(s.root(), OPENING_SIGN_IN_TEXT));

  s.h.window->focus_next();
  s.h.frame();
  ASSERT_TRUE(s.h.window->focused());
  // Enter and space each activate the focused link once and the letter does not, so three keys
  // leave two log entries.
  s.h.key("enter");
  s.h.key("space");
  s.h.key("a");
  EXPECT_EQ(s.heard, (std::vector<std::string>{"reopen", "reopen"}));
  // Nothing else takes the focus: the next stop is the link again.
  const auto focused = s.h.window->focused();
  s.h.window->focus_next();
  EXPECT_EQ(s.h.window->focused(), focused);

  // Empties the log so that the pointer click is counted apart from the two key presses.
  s.heard.clear();
  s.h.click(s.div("onboarding_reopen_sign_in")->bounds().center());
  EXPECT_EQ(s.heard, (std::vector<std::string>{"reopen"}));
}

TEST(SignInScreen, TitleBarShowsTheButtonsTheWindowOffers) {
  {
    Screen s(inputs("Sign in", false));
    const ui::Div* bar_close = s.div("onboarding_window_close");
    ASSERT_NE(bar_close, nullptr);
    EXPECT_NE(s.div("onboarding_window_minimize"), nullptr);
    EXPECT_NE(s.div("onboarding_window_maximize"), nullptr);
    // 720 is the window width set in sized(), so the close button must end flush with the window's
    // right edge.
    EXPECT_FLOAT_EQ(bar_close->bounds().right(), 720.0F);
    EXPECT_FLOAT_EQ(bar_close->bounds().size.height, ONBOARDING_TITLE_BAR_HEIGHT);
    EXPECT_FLOAT_EQ(s.div("onboarding_window_drag_region")->bounds().left(), 0.0F);
    const ui::Div* drag = s.div("onboarding_window_drag_region");
    // The drag region starts at the left edge and must end exactly where the minimize button
    // begins, leaving no gap and no overlap.
    EXPECT_FLOAT_EQ(drag->bounds().right(), s.div("onboarding_window_minimize")->bounds().left());
  }
  {
    ui::WindowOptions fixed = Screen::sized();
    fixed.resizable = false;
    fixed.minimizable = false;
    Screen s(inputs("Sign in", false), fixed);
    // A window that neither resizes nor minimizes offers only its close.
    EXPECT_EQ(s.div("onboarding_window_minimize"), nullptr);
    EXPECT_EQ(s.div("onboarding_window_maximize"), nullptr);
    // With its two neighbours gone, the close button still sits at the right edge.
    EXPECT_FLOAT_EQ(s.div("onboarding_window_close")->bounds().right(), 720.0F);
  }
}

TEST(SignInScreen, WithoutAnAccountClientClicksOnlyRefresh) {
  // A precondition for the rest: the inputs read below are expected to be empty because no account
  // client is installed in this process.
  ASSERT_FALSE(desktop_clients::AccountClient::installed());
  const SignInScreenInputs none = read_sign_in_inputs();
  EXPECT_FALSE(none.labels);
  EXPECT_FALSE(none.message);
  const DesktopTheme theme = DesktopTheme::make(ThemeMode::Dark);
  // Passes neither inputs nor listeners, so the screen uses its defaults rather than the fixture's
  // logging ones.
  ui::testing::Harness h([&](ui::UiWindow& w) { return ui::into_element(render_sign_in_screen(w, theme)); },
                         {720, 560});
  const ui::Div* sign_in = find_div(*h.window->drawn_root(), "onboarding_sign_in");
  ASSERT_NE(sign_in, nullptr);
  EXPECT_TRUE(sign_in->has_click_listener());
  // Capture begins after the screen is drawn, so only output from the click and the reopen call is
  // checked.
  test_support::StderrCapture errors;
  h.click(sign_in->bounds().center());
  // Called directly because, without labels or a message, the status is Empty and there is no
  // reopen link to click.
  account_sign_in_listeners().reopen(*h.window);
  EXPECT_EQ(errors.take(), "");
}

}  // namespace
}  // namespace torvelane::terminal_chrome
