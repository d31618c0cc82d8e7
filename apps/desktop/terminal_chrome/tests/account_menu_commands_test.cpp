// The account menu's actions against an account client the test plays, in a
// real terminal window: what each queues, what it prints on standard error,
// and how the menu and the About dialog end up.
#include "terminal_chrome/account_menu_commands.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "terminal_fixture.hpp"

namespace torvelane::terminal_chrome {
namespace {

using desktop_clients::AccountRequest;
using desktop_clients::AccountRequestKind;
using desktop_clients::BrowserPageError;
using testing::find;
using testing::Terminal;
using testing::TerminalLayout;
using workspace_tabs::TerminalApp;

// Checks what an account menu action asks of its client and what it does to the window state. The
// first test calls run_account_menu_action over a table with a fresh fake for each row: setup
// changes the plain fields that shape the fake's answers, and the mutable ones record calls,
// because the interface's methods are const. Captured standard error and the terminal's state are
// compared afterwards. The second test sends real presses through the listeners, which reach the
// app by a weak handle filled in once the terminal exists.
class FakeAccountCommands final : public AccountCommandTarget {
 public:
  bool present = true;
  bool busy = false;
  bool page = false;
  std::optional<std::string> submit_refusal;
  std::optional<BrowserPageError> reopen_error;
  std::optional<BrowserPageError> profile_error;
  // Starts at 7 so the expected numbers tell the two readers apart: a sign-in takes the next
  // generation, 8, while a cancel must carry the current one, 7.
  mutable std::uint64_t generation = 7;
  mutable std::vector<AccountRequest> submitted;
  mutable std::vector<std::string> failure_texts;
  mutable int reopened = 0;
  mutable int profiles = 0;

  bool started() const override { return present; }
  bool is_busy() const override { return busy; }
  bool has_sign_in_page() const override { return page; }
  std::uint64_t next_sign_in_generation() const override { return ++generation; }
  std::uint64_t current_sign_in_generation() const override { return generation; }
  foundation::Result<void, std::string> submit(AccountRequest request,
                                               std::string_view failure_text) const override {
    // Recorded before the refusal is looked at, so a refused request still counts as submitted.
    // The row for a refused sign-in relies on this: it expects both the request with generation 8
    // and the printed line.
    submitted.push_back(request);
    failure_texts.emplace_back(failure_text);
    if (submit_refusal)
      return foundation::fail(*submit_refusal);
    return {};
  }
  foundation::Result<void, BrowserPageError> reopen_sign_in_page() const override {
    // Counts attempts, not successes: with reopen_error set the count still rises, which is why
    // the row for reopening with no page expects 1.
    ++reopened;
    if (reopen_error)
      return foundation::fail(*reopen_error);
    return {};
  }
  foundation::Result<void, BrowserPageError> open_profile_page() const override {
    ++profiles;
    if (profile_error)
      return foundation::fail(*profile_error);
    return {};
  }
};

// Sets the state directly instead of clicking the profile control. Both fields are filled so that
// the later checks for a closed menu and an empty anchor can fail if an action leaves either
// behind. No frame is drawn here.
void open_account_menu(Terminal& t) {
  t.act([](TerminalApp& app, auto&) {
    app.account_menu_open = true;
    app.account_menu_anchor = ui::Point{12, 42};
  });
}

TEST(AccountMenuCommands, EachActionQueuesOrPrintsItsOneLine) {
  struct Case {
    const char* name;
    AccountMenuAction action;
    std::function<void(FakeAccountCommands&)> setup;
    // The whole of standard error for the action, newline included; an empty string demands
    // silence.
    std::string line;
    // The request queued, if any: its kind and generation.
    std::optional<std::pair<AccountRequestKind, std::uint64_t>> request;
    int reopened = 0;
  };
  const auto none = [](FakeAccountCommands&) {};
  using Request = std::optional<std::pair<AccountRequestKind, std::uint64_t>>;
  const Request nothing = std::nullopt;
  // The reason is taken from message(), so these two expected lines pin the prefix and the newline
  // but follow the client library's own wording.
  const std::string reopen_refused = "Torvelane browser reopen degraded: " +
                                     std::string(desktop_clients::message(BrowserPageError::NoPageToReopen)) +
                                     "\n";
  const std::string profile_refused =
      "Torvelane profile browser open degraded: " +
      std::string(desktop_clients::message(BrowserPageError::ProfileNotOpened)) + "\n";
  // Being busy is not treated alike by the actions: sign in stays silent, while cancel and sign
  // out each print a line. A waiting page turns sign in into a reopen, so that row expects no
  // request and one reopen. Sign out carries generation 0, not the current 7.
  const Case cases[] = {
      {"sign in starts a new generation", AccountMenuAction::SignIn, none, "",
       Request{{AccountRequestKind::StartSignIn, 8}}, 0},
      {"sign in without a client", AccountMenuAction::SignIn, [](auto& a) { a.present = false; },
       "Torvelane sign-in degraded: sign-in is unavailable\n", nothing, 0},
      {"sign in while busy does nothing, silently", AccountMenuAction::SignIn, [](auto& a) { a.busy = true; },
       "", nothing, 0},
      {"sign in with a page waiting reopens it", AccountMenuAction::SignIn, [](auto& a) { a.page = true; },
       "", nothing, 1},
      {"sign in refused by the client", AccountMenuAction::SignIn,
       [](auto& a) { a.submit_refusal = "sign-in request is already pending"; },
       "Torvelane sign-in degraded: sign-in request is already pending\n",
       Request{{AccountRequestKind::StartSignIn, 8}}, 0},
      {"cancel keeps the generation", AccountMenuAction::CancelSignIn, none, "",
       Request{{AccountRequestKind::CancelSignIn, 7}}, 0},
      {"cancel while busy", AccountMenuAction::CancelSignIn, [](auto& a) { a.busy = true; },
       "Torvelane sign-in cancellation degraded: sign-in cancellation is already pending\n", nothing, 0},
      {"sign out", AccountMenuAction::SignOut, none, "", Request{{AccountRequestKind::SignOut, 0}}, 0},
      {"sign out while busy", AccountMenuAction::SignOut, [](auto& a) { a.busy = true; },
       "Torvelane sign-out degraded: another account request is already pending\n", nothing, 0},
      {"sign out without a client", AccountMenuAction::SignOut, [](auto& a) { a.present = false; },
       "Torvelane sign-out degraded: sign-in is unavailable\n", nothing, 0},
      {"reopen", AccountMenuAction::ReopenSignInPage, none, "", nothing, 1},
      {"reopen with no page", AccountMenuAction::ReopenSignInPage,
       [](auto& a) { a.reopen_error = BrowserPageError::NoPageToReopen; }, reopen_refused, nothing, 1},
      {"profile page not opened", AccountMenuAction::ManageProfile,
       [](auto& a) { a.profile_error = BrowserPageError::ProfileNotOpened; }, profile_refused, nothing, 0},
  };
  // One window serves all the rows, so its state carries over from row to row. The menu is
  // therefore opened again for each, while the fake is built anew and its counters start from
  // zero.
  Terminal t(TerminalLayout{{1}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAccountCommands account;
    c.setup(account);
    open_account_menu(t);
    ::testing::internal::CaptureStderr();
    t.act(
        [&](TerminalApp& app, TerminalContext& cx) { run_account_menu_action(app, c.action, account, cx); });
    // Reading the text also ends the capture. That has to happen before the next row, as
    // GoogleTest allows one standard error capture at a time.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);
    if (c.request) {
      // An assertion that stops the test, because the next lines index the first element; it also
      // catches an action that submits twice.
      ASSERT_EQ(account.submitted.size(), 1U);
      EXPECT_EQ(account.submitted[0].kind, c.request->first);
      // The two names cross here: the request's first field holds the generation, which is the
      // second half of the expected pair.
      EXPECT_EQ(account.submitted[0].first, c.request->second);
    } else {
      EXPECT_TRUE(account.submitted.empty());
    }
    EXPECT_EQ(account.reopened, c.reopened);
    EXPECT_FALSE(t.state().account_menu_open) << "every action closes the menu";
    EXPECT_FALSE(t.state().account_menu_anchor);
    EXPECT_FALSE(t.state().about_open);
  }

  // The profile page opened: the window refreshes the profile when the user
  // comes back to it.
  FakeAccountCommands account;
  t.act([&](TerminalApp& app, TerminalContext& cx) {
    // Cleared first, so that a true value afterwards can come from this run alone and not from an
    // earlier state of the shared window.
    app.profile_refresh_on_activation = false;
    run_account_menu_action(app, AccountMenuAction::ManageProfile, account, cx);
  });
  EXPECT_EQ(account.profiles, 1);
  EXPECT_TRUE(t.state().profile_refresh_on_activation);
}

TEST(AccountMenuCommands, AboutOpensTheDialogWhichItsCloseButtonCloses) {
  // Captured by reference in the listeners, so it is declared before the terminal and outlives it:
  // locals are destroyed in reverse order.
  FakeAccountCommands account;
  // The terminal wants its listeners at construction, but the app they act on exists only after
  // it. The lambdas share this box and read it when called, so the handle stored after
  // construction is the one they use.
  auto app = std::make_shared<ui::WeakEntity<TerminalApp>>();
  TerminalOverlayListeners listeners;
  // Builds the real listeners anew for each call. Building them once here would hand them the
  // still empty handle.
  listeners.account_menu.apply = [app, &account](AccountMenuAction a, ui::UiWindow& w) {
    account_menu_listeners(*app, account).apply(a, w);
  };
  listeners.account_menu.dismiss = [app, &account](ui::UiWindow& w) {
    account_menu_listeners(*app, account).dismiss(w);
  };
  listeners.about.close = [app](ui::UiWindow& w) { about_dialog_listeners(*app).close(w); };
  Terminal t(TerminalLayout{{1}}, Terminal::sized({1100, 640}), {}, std::move(listeners));
  *app = t.app.downgrade();

  // Draws a frame first so that the element is looked up in the current state, then presses its
  // middle. The assertion leaves only this lambda on failure; the test itself goes on to its next
  // check.
  const auto press = [&](std::string_view name) {
    t.frame();
    const ui::Div* div = find(t.root(), name);
    ASSERT_NE(div, nullptr) << name;
    const ui::Bounds b = div->bounds();
    t.press({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
  };
  open_account_menu(t);
  ::testing::internal::CaptureStderr();
  press("account_menu_about");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "no update client, nothing to report";
  EXPECT_TRUE(t.state().about_open);
  EXPECT_FALSE(t.state().account_menu_open);
  press("about_dialog_close");
  EXPECT_FALSE(t.state().about_open);

  // The menu's scrim closes the menu and forgets its anchor.
  open_account_menu(t);
  // Opening only changed the state, so the menu and its scrim must be drawn before a press can
  // land on them.
  t.frame();
  // Far from the menu, which hangs near x 12 at the top of the 1100 by 640 window, so the press
  // meets the scrim.
  t.press({900, 600});
  EXPECT_FALSE(t.state().account_menu_open);
  EXPECT_FALSE(t.state().account_menu_anchor);
}

}  // namespace
}  // namespace torvelane::terminal_chrome
