// The screen shown whenever no account is signed in: the brand block, "Sign
// In" and "Create Account" (both start the same browser sign-in), one status
// row that follows the sign-in, and the note that market data stays off; and
// the onboarding title bar above it, which draws the window's caption and
// buttons. Nothing is kept between renders: each render reads the account
// client again. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop_clients/account_client.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_chrome {

inline constexpr std::string_view WAITING_FOR_BROWSER_LABEL = "Waiting for browser";
inline constexpr std::string_view OPENING_SIGN_IN_TEXT = "Opening secure sign-in\xe2\x80\xa6";
inline constexpr std::string_view REOPEN_SIGN_IN_TEXT = "Complete sign-in in your browser \xe2\x86\x97";
inline constexpr std::string_view REOPEN_SIGN_IN_NAME = "Open the browser to complete sign-in";
inline constexpr float SIGN_IN_STATUS_ROW_HEIGHT = 28.0F;
inline constexpr float SIGN_IN_LOGO_SIZE = 88.0F;
inline constexpr float ONBOARDING_TITLE_BAR_HEIGHT = 42.0F;

// What one render reads of the account client; both absent without one.
struct SignInScreenInputs {
  std::optional<desktop_clients::AccountMenuLabels> labels;
  std::optional<std::string> message;
};
// From the process's account client, when one is installed.
SignInScreenInputs read_sign_in_inputs();

// What the status row shows, first match: the request's message, the
// opening note while a request is queued (and the browser is not yet
// waiting), the reopen link while the browser is waiting, else nothing.
enum class SignInStatus : std::uint8_t { Message, Opening, Reopen, Empty };
struct SignInState {
  bool waiting = false;
  bool queued = false;
  // Both buttons are disabled.
  bool busy = false;
  SignInStatus status = SignInStatus::Empty;
};
SignInState sign_in_state(const SignInScreenInputs& inputs);

struct SignInScreenListeners {
  std::function<void(ui::UiWindow&)> sign_in;
  std::function<void(ui::UiWindow&)> reopen;
};
// Against the process's account client: a sign-in click reopens the page
// already open or submits a sign-in start; the reopen link reopens the page.
// Failures go to standard error; every click refreshes the windows.
SignInScreenListeners account_sign_in_listeners();
void on_sign_in_clicked(ui::UiWindow& window);

ui::Div render_sign_in_button(std::string_view id, std::string_view label, bool primary, bool busy,
                              const terminal_ui::DesktopTheme& theme,
                              std::function<void(ui::UiWindow&)> on_click);

ui::Div render_onboarding_title_bar(ui::UiWindow& window, const terminal_ui::DesktopTheme& theme);

// Meant to fill the window.
ui::Div render_sign_in_screen(ui::UiWindow& window, const terminal_ui::DesktopTheme& theme);
ui::Div render_sign_in_screen(ui::UiWindow& window, const terminal_ui::DesktopTheme& theme,
                              const SignInScreenInputs& inputs, const SignInScreenListeners& listeners);

}  // namespace torvelane::terminal_chrome
