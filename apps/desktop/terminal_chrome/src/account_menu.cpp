/*
 * Lays out the account menu as a floating panel on a scrim, from a snapshot of the account taken
 * by AccountMenuInput::read. The title picks the rows, and title and status pick the header. The
 * panel is placed before it is laid out, so its height is estimated from the same labels. Rows,
 * header and estimate each test the title for themselves: a change to one of them must be carried
 * over to the others.
 */
#include "terminal_chrome/account_menu.hpp"

#include <algorithm>
#include <utility>

#include "native_ui/palette_colors.hpp"
#include "terminal_chrome/account_avatar.hpp"
#include "terminal_chrome/menu_panel.hpp"

namespace torvelane::terminal_chrome {

namespace {

using desktop_clients::AccountMenuLabels;
using native_ui::hsla_from_rgba;
using A = AccountMenuAction;

// These texts are compared letter for letter with the account's labels, so they select the menu's
// state and are more than wording.
constexpr std::string_view WAITING_TITLE = "Waiting for browser";
constexpr std::string_view SIGN_IN_TITLE = "Sign in";
constexpr std::string_view SIGNED_OUT_STATUS = "Signed out";
// Used only in the height estimate. It does not size the rows, which floating_menu_row builds, so
// the two have to agree.
constexpr float ROW_HEIGHT = 32.0F;
constexpr float AVATAR_FRAME = 28.0F;

// The action here is a filler: test `divider` before reading it, or a divider passes for an About
// entry.
constexpr AccountMenuEntry DIVIDER{"", "", A::About, false, true};
constexpr AccountMenuEntry ABOUT{"account_menu_about", "About Torvelane", A::About, false, false};

// One line that gives way to its neighbours: the zero minimum lets it shrink below its text's
// width, and no wrapping with hidden overflow and an ellipsis cuts what no longer fits.
ui::Div cut_text(std::string text) {
  ui::Div line = ui::div();
  line.style([](ui::Style& s) {
    s.min_width = ui::px(0);
    s.flex_shrink = 1.0F;
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
    s.text.white_space = ui::WhiteSpace::NoWrap;
    s.text.ellipsis = true;
  });
  line.child(ui::text(std::move(text)));
  return line;
}

ui::Div header(const AccountMenuLabels& labels, AccountMenuHeader kind,
               const terminal_ui::DesktopTheme& theme) {
  // The avatar header shows the display name and falls back to the status when the name is empty;
  // the other header always shows the status.
  ui::Div status =
      cut_text(kind == AccountMenuHeader::Avatar && !labels.display_name.empty() ? labels.display_name
                                                                                 : labels.status);
  status.text_size(ui::rems(0.875F)).text_color(hsla_from_rgba(theme.text_primary)).style([](ui::Style& s) {
    s.text.font_weight = 500;
  });
  ui::Div row = ui::div();
  row.flex_row().items_center();
  if (kind == AccountMenuHeader::Avatar) {
    ui::Div frame = ui::div();
    frame.size(ui::px(AVATAR_FRAME), ui::px(AVATAR_FRAME))
        .rounded(9999.0F)
        .overflow_hidden()
        .style([](ui::Style& s) {
          // Without this a long name beside the frame could squeeze the circle.
          s.flex_grow = 0.0F;
          s.flex_shrink = 0.0F;
        });
    frame.child(render_account_avatar(labels, theme));
    row.gap(ui::rems(0.75F)).child(std::move(frame)).child(std::move(status));
    ui::Div column = ui::div();
    column.flex_col().p(ui::rems(0.75F)).child(std::move(row));
    return column;
  }
  ui::Div first = cut_text(labels.message);
  first.text_size(ui::rems(0.75F)).text_color(hsla_from_rgba(theme.text_muted));
  row.gap(ui::rems(0.5F)).child(std::move(status)).child(std::move(first)).style([](ui::Style& s) {
    s.padding.top = ui::rems(0.5F);
    s.padding.right = ui::rems(0.75F);
    s.padding.bottom = ui::rems(0.25F);
    s.padding.left = ui::rems(0.75F);
  });
  return row;
}

}  // namespace

// Any title other than the two tested gets the sign-in rows, the default labels' included. Leaving
// out dividers, the lists have 3, 3 and 2 rows, the counts account_menu_assumed_height relies on.
std::vector<AccountMenuEntry> account_menu_entries(std::string_view title) {
  if (title == SIGNED_IN_TITLE) {
    return {{"account_menu_manage_profile", "Manage Profile", A::ManageProfile, false, false},
            ABOUT,
            DIVIDER,
            {"account_menu_sign_out", "Sign out", A::SignOut, true, false}};
  }
  if (title == WAITING_TITLE) {
    return {{"account_menu_reopen", "Open browser page again", A::ReopenSignInPage, false, false},
            {"account_menu_cancel", "Cancel sign-in", A::CancelSignIn, false, false},
            DIVIDER,
            ABOUT};
  }
  return {{"account_menu_sign_in", "Sign in", A::SignIn, false, false}, DIVIDER, ABOUT};
}

ui_assets::UiIcon account_menu_icon(AccountMenuAction action) noexcept {
  switch (action) {
    case A::SignIn:
      return ui_assets::UiIcon::ArrowRight;
    case A::CancelSignIn:
      return ui_assets::UiIcon::Cancel;
    case A::SignOut:
      return ui_assets::UiIcon::Signout;
    case A::ReopenSignInPage:
      return ui_assets::UiIcon::ArrowRightDouble;
    case A::ManageProfile:
      return ui_assets::UiIcon::User;
    case A::About:
      return ui_assets::UiIcon::Info;
  }
  return ui_assets::UiIcon::Info;
}

// While a request is queued, signing in or out, cancelling and reopening the page are held back;
// the profile and About entries stay usable.
bool account_menu_action_enabled(AccountMenuAction action, bool request_queued) noexcept {
  return action == A::ManageProfile || action == A::About || !request_queued;
}

// The header is dropped only when title and status both match. The default labels have the title
// "Sign in" but the status "Sign-in unavailable", so they keep a header that tells the user why.
AccountMenuHeader account_menu_header(const AccountMenuLabels& labels) noexcept {
  if (labels.title == SIGN_IN_TITLE && labels.status == SIGNED_OUT_STATUS)
    return AccountMenuHeader::None;
  if (labels.title == SIGNED_IN_TITLE)
    return AccountMenuHeader::Avatar;
  return AccountMenuHeader::Status;
}

// A header counts as two rows and adds one to the last term, as it brings a second divider. Signed
// in: 32 * (3 + 2) + 2 + 2 = 164 px. Signed out without a header: 32 * 2 + 2 + 1 = 67 px.
float account_menu_assumed_height(const AccountMenuLabels& labels) noexcept {
  const bool headed = account_menu_header(labels) != AccountMenuHeader::None;
  const float n = labels.title == SIGNED_IN_TITLE || labels.title == WAITING_TITLE ? 3.0F : 2.0F;
  return ROW_HEIGHT * (n + (headed ? 2.0F : 0.0F)) + 2.0F + (headed ? 2.0F : 1.0F);
}

// Only an anchor lower than the default one moves the menu down, to the gap below it. One at or
// above that height, or none at all, starts the menu at ACCOUNT_MENU_LOWEST_TOP. place_inside then
// gets each axis with the menu's extent and the window's.
ui::Point account_menu_origin(std::optional<ui::Point> anchor, const AccountMenuLabels& labels,
                              ui::Size window) noexcept {
  const ui::Point at = anchor.value_or(ACCOUNT_MENU_DEFAULT_ANCHOR);
  const float start =
      at.y > ACCOUNT_MENU_DEFAULT_ANCHOR.y ? at.y + ACCOUNT_MENU_ANCHOR_GAP : ACCOUNT_MENU_LOWEST_TOP;
  return {place_inside(at.x, ACCOUNT_MENU_WIDTH, window.width),
          place_inside(start, account_menu_assumed_height(labels), window.height)};
}

// Without an account the request message stays unset, so the menu shows the default labels and no
// error line.
AccountMenuInput AccountMenuInput::read(const AccountAccess& account, std::optional<ui::Point> anchor) {
  AccountMenuInput input;
  input.anchor = anchor;
  if (!account.exists()) {
    input.labels = default_account_labels();
    return input;
  }
  input.labels = account.menu_labels();
  input.last_request_message = account.last_request_message();
  return input;
}

ui::AnyElement render_account_menu(const AccountMenuInput& input, ui::Size window,
                                   const terminal_ui::DesktopTheme& theme,
                                   const AccountMenuListeners& listeners) {
  const AccountMenuLabels& labels = input.labels;
  const ui::Point origin = account_menu_origin(input.anchor, labels, window);
  ui::Div panel = render_floating_panel("account_menu", origin.x, origin.y, ACCOUNT_MENU_WIDTH, theme);
  // A long request message is not in the assumed height: the panel is cut
  // at the window's margin rather than drawn past the edge.
  panel.style([room = std::max(window.height - origin.y - MENU_WINDOW_MARGIN, 0.0F)](ui::Style& s) {
    // `room` is held at zero when the origin already lies beyond the margin, so the height limit
    // is never negative.
    s.max_height = ui::px(room);
    s.overflow_x = s.overflow_y = ui::Overflow::Hidden;
  });
  const AccountMenuHeader kind = account_menu_header(labels);
  if (kind != AccountMenuHeader::None) {
    panel.child(header(labels, kind, theme));
    panel.child(render_divider_line(theme));
  }

  const std::vector<AccountMenuEntry> entries = account_menu_entries(labels.title);
  // The last real row is looked up beforehand, because the loop below cannot tell whether only
  // dividers follow. Signed in, the rows are at 0, 1 and 3, so this becomes 3.
  std::size_t last_row = 0;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].divider)
      last_row = i;
  bool first_row = true;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const AccountMenuEntry& entry = entries[i];
    if (entry.divider) {
      panel.child(render_divider_line(theme));
      continue;
    }
    const bool enabled = account_menu_action_enabled(entry.action, labels.busy);
    native_ui::MenuRow row = floating_menu_row(entry.id, entry.label, theme);
    // The icon's colour is given `enabled` as well, so it is chosen for the same state as the
    // row's `disabled` flag.
    row.leading =
        menu_row_icon(account_menu_icon(entry.action), menu_icon_color(theme, entry.destructive, enabled));
    row.disabled = !enabled;
    row.danger = entry.destructive;
    // Without a header the first row sits at the panel's rounded top edge.
    row.first = first_row && kind == AccountMenuHeader::None;
    row.last = i == last_row;
    first_row = false;
    if (enabled && listeners.apply) {
      // Listener and action are captured by value, since `entries` is gone when a click arrives. A
      // disabled row gets no handler at all.
      row.on_click = [apply = listeners.apply, action = entry.action](const ui::ClickEvent&,
                                                                      ui::UiWindow& w) { apply(action, w); };
    }
    panel.child(native_ui::into_element(std::move(row)));
  }
  // Added after the rows, so that when the panel's height is capped the cut falls on the message
  // first.
  if (input.last_request_message) {
    ui::Div message = ui::div();
    message.text_size(ui::rems(0.75F)).text_color(hsla_from_rgba(theme.danger)).style([](ui::Style& s) {
      s.padding.top = s.padding.bottom = ui::rems(0.25F);
      s.padding.left = s.padding.right = ui::rems(0.75F);
    });
    message.child(ui::text(*input.last_request_message));
    panel.child(std::move(message));
  }

  ui::Div scrim = render_menu_scrim("account_menu_scrim", listeners.dismiss);
  scrim.child(std::move(panel));
  return ui::into_element(std::move(scrim));
}

}  // namespace torvelane::terminal_chrome
