/*
 * Carries out what the user picks in the account menu, and closes that menu and the about dialog.
 * A pick arrives through a listener that holds a weak handle to the app, goes to the action
 * switch, and from there, for sign-in, cancel, sign-out and page reopening, to a small function
 * that checks the target's state before acting on it. The target is an interface, and the
 * implementation here forwards to whichever account client is installed at that moment. Failures
 * travel back as a value and end as one line on stderr; the menu closes either way.
 */
#include "terminal_chrome/account_menu_commands.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>

#include "workspace_tabs/update_action.hpp"

namespace torvelane::terminal_chrome {

namespace {

using desktop_clients::AccountRequest;
using desktop_clients::AccountRequestKind;
using workspace_tabs::TerminalApp;

void report(std::string_view prefix, std::string_view error) {
  std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(),
               static_cast<int>(error.size()), error.data());
}

// Every failure below is the error's text; a client refusal carries the
// text the request was handed.
using Outcome = foundation::Result<void, std::string>;

Outcome page_outcome(const foundation::Result<void, desktop_clients::BrowserPageError>& opened) {
  if (opened)
    return {};
  return foundation::fail(std::string(desktop_clients::message(opened.error())));
}

// The order of the checks decides the outcome. A busy client counts as success with nothing
// submitted, so a second click does not queue a second sign-in. A page that already exists is
// opened again, which keeps the sign-in it belongs to; only without one is a new sign-in
// submitted, under the next generation.
Outcome sign_in(const AccountCommandTarget& account) {
  if (!account.started())
    return foundation::fail(std::string(SIGN_IN_UNAVAILABLE_TEXT));
  if (account.is_busy())
    return {};
  if (account.has_sign_in_page())
    return page_outcome(account.reopen_sign_in_page());
  return account.submit({AccountRequestKind::StartSignIn, account.next_sign_in_generation(), 0},
                        desktop_clients::SIGN_IN_PENDING_TEXT);
}

// Being busy is an error here, while sign_in treats it as success: the cancel was not submitted
// and the log has to say so.
Outcome cancel_sign_in(const AccountCommandTarget& account) {
  if (!account.started())
    return foundation::fail(std::string(SIGN_IN_UNAVAILABLE_TEXT));
  if (account.is_busy())
    return foundation::fail(std::string(desktop_clients::CANCEL_PENDING_TEXT));
  // Carries the current generation, not the next one, so that the request refers to the sign-in
  // already begun.
  return account.submit({AccountRequestKind::CancelSignIn, account.current_sign_in_generation(), 0},
                        desktop_clients::CANCEL_PENDING_TEXT);
}

Outcome sign_out(const AccountCommandTarget& account) {
  if (!account.started())
    return foundation::fail(std::string(SIGN_IN_UNAVAILABLE_TEXT));
  if (account.is_busy())
    return foundation::fail(std::string(SIGN_OUT_BUSY_TEXT));
  return account.submit({AccountRequestKind::SignOut, 0, 0}, desktop_clients::SIGN_OUT_PENDING_TEXT);
}

// Submits no request, so it makes no busy check, unlike the three functions above.
Outcome reopen_page(const AccountCommandTarget& account) {
  if (!account.started())
    return foundation::fail(std::string(SIGN_IN_UNAVAILABLE_TEXT));
  return page_outcome(account.reopen_sign_in_page());
}

void close_account_menu(TerminalApp& app, TerminalContext& cx) {
  if (!app.account_menu_open)
    return;
  app.account_menu_open = false;
  app.account_menu_anchor.reset();
  cx.notify();
}

// Holds no state and looks the client up again on each call, so a client installed later is picked
// up by references handed out earlier. Two calls in a row may therefore see different answers,
// which is why submit and reopen_sign_in_page handle a missing client themselves even after
// started() returned true.
class InstalledAccountCommands final : public AccountCommandTarget {
 public:
  bool started() const override { return client().has_value(); }
  bool is_busy() const override {
    const auto c = client();
    return c && c->is_busy();
  }
  bool has_sign_in_page() const override {
    const auto c = client();
    return c && c->has_sign_in_page();
  }
  std::uint64_t next_sign_in_generation() const override {
    const auto c = client();
    // Zero stands for no client; sign_in and cancel_sign_in ask started() before they use a
    // generation.
    return c ? c->next_request_id() : 0;
  }
  std::uint64_t current_sign_in_generation() const override {
    const auto c = client();
    return c ? c->current_request_id() : 0;
  }
  Outcome submit(AccountRequest request, std::string_view failure_text) const override {
    const auto c = client();
    if (!c)
      return foundation::fail(std::string(SIGN_IN_UNAVAILABLE_TEXT));
    return c->submit_user_request(request, failure_text);
  }
  foundation::Result<void, desktop_clients::BrowserPageError> reopen_sign_in_page() const override {
    const auto c = client();
    if (!c)
      return foundation::fail(desktop_clients::BrowserPageError::NoPageToReopen);
    return c->reopen_sign_in_page();
  }
  foundation::Result<void, desktop_clients::BrowserPageError> open_profile_page() const override {
    return desktop_clients::open_profile_page();
  }

 private:
  static std::optional<desktop_clients::AccountClient> client() {
    return desktop_clients::AccountClient::installed();
  }
};

}  // namespace

// The static object lives until the program exits, so account_menu_listeners may keep a reference
// to it.
const AccountCommandTarget& installed_account_commands() {
  static const InstalledAccountCommands commands;
  return commands;
}

void run_account_menu_action(TerminalApp& app, AccountMenuAction action, const AccountCommandTarget& account,
                             TerminalContext& cx) {
  switch (action) {
    case AccountMenuAction::SignIn:
      if (auto done = sign_in(account); !done)
        report("Torvelane sign-in degraded: ", done.error());
      break;
    case AccountMenuAction::CancelSignIn:
      if (auto done = cancel_sign_in(account); !done)
        report("Torvelane sign-in cancellation degraded: ", done.error());
      break;
    case AccountMenuAction::SignOut:
      if (auto done = sign_out(account); !done)
        report("Torvelane sign-out degraded: ", done.error());
      break;
    case AccountMenuAction::ReopenSignInPage:
      if (auto done = reopen_page(account); !done)
        report("Torvelane browser reopen degraded: ", done.error());
      break;
    case AccountMenuAction::ManageProfile:
      // Set only once the page has opened; a failed open leaves the flag as it was.
      if (auto opened = account.open_profile_page(); opened)
        app.profile_refresh_on_activation = true;
      else
        report("Torvelane profile browser open degraded: ", desktop_clients::message(opened.error()));
      break;
    case AccountMenuAction::About:
      // Closes the menu in place and returns early, so that the closed menu and the open dialog
      // share one notification. A refused update check is only reported, and the dialog opens
      // regardless.
      app.account_menu_open = false;
      app.account_menu_anchor.reset();
      app.about_open = true;
      if (app.update_client) {
        if (auto requested = workspace_tabs::request_update_check(*app.update_client); !requested)
          report("Torvelane update check degraded: ", workspace_tabs::message(requested.error()));
      }
      cx.notify();
      return;
  }
  // close_account_menu notifies only if the menu was open, so this call covers an action run with
  // the menu already closed.
  cx.notify();
  close_account_menu(app, cx);
}

void close_about_dialog(TerminalApp& app, TerminalContext& cx) {
  if (!app.about_open)
    return;
  app.about_open = false;
  cx.notify();
}

// The target is captured by reference and must outlive the returned listeners, whereas the app is
// held weakly and may go away first.
AccountMenuListeners account_menu_listeners(ui::WeakEntity<TerminalApp> app,
                                            const AccountCommandTarget& account) {
  AccountMenuListeners listeners;
  listeners.dismiss = [app](ui::UiWindow&) {
    app.update([](TerminalApp& a, TerminalContext& cx) { close_account_menu(a, cx); });
  };
  listeners.apply = [app, &account](AccountMenuAction action, ui::UiWindow&) {
    app.update([&](TerminalApp& a, TerminalContext& cx) { run_account_menu_action(a, action, account, cx); });
  };
  return listeners;
}

AboutDialogListeners about_dialog_listeners(ui::WeakEntity<TerminalApp> app) {
  AboutDialogListeners listeners;
  const auto close = [app](ui::UiWindow&) {
    app.update([](TerminalApp& a, TerminalContext& cx) { close_about_dialog(a, cx); });
  };
  listeners.close = close;
  listeners.dismiss = close;
  // Only UpdateAndRestart maps to the restart byte; any other value falls back to a check, the
  // milder of the two.
  listeners.update_action = [app](UpdateAction action, ui::UiWindow&) {
    const std::uint8_t byte = action == UpdateAction::UpdateAndRestart ? workspace_tabs::UPDATE_ACTION_RESTART
                                                                       : workspace_tabs::UPDATE_ACTION_CHECK;
    app.update(
        [byte](TerminalApp& a, TerminalContext& cx) { workspace_tabs::request_update_action(a, byte, cx); });
  };
  return listeners;
}

}  // namespace torvelane::terminal_chrome
