/*
 * Builds the screen shown while sign-in is required, and starts or reopens the browser sign-in
 * from it. Each render reads the account client's labels and notice into plain inputs, and
 * sign_in_state reduces them to busy flags and one status. That state decides whether the two
 * buttons react and what the status row shows: a message, an opening note, a reopen link or
 * nothing. Clicks go through the listeners back to the account client, and the windows are then
 * refreshed so that the next render picks up the changed inputs.
 */
#include "terminal_chrome/sign_in_screen.hpp"

#include <cstdio>
#include <memory>
#include <utility>

#include "desktop_chrome/control_surface.hpp"
#include "native_ui/colored_svg_mark.hpp"
#include "native_ui/palette_colors.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/elements.hpp"
#include "workspace_tabs/sign_in_reopen.hpp"

namespace torvelane::terminal_chrome {
namespace {

using native_ui::flatten_over;
using native_ui::hsla_from_rgba;

constexpr std::string_view FONT_FAMILY = "HK Grotesk";
constexpr float COLUMN_WIDTH = 384.0F;
constexpr float LOGO_BOX = 96.0F;
constexpr float BUTTON_HEIGHT = 40.0F;
constexpr float BUTTON_RADIUS = 8.0F;
constexpr float BUTTON_GAP = 10.0F;
constexpr float BUTTON_BLOCK_TOP = 56.0F;

// A string_view need not end in a null character, so each part is printed with an explicit length.
void report(std::string_view prefix, std::string_view error) {
  std::fprintf(stderr, "%.*s%.*s\n", static_cast<int>(prefix.size()), prefix.data(),
               static_cast<int>(error.size()), error.data());
}

ui::Div text_line(std::string_view text) {
  ui::Div line = ui::div();
  line.child(ui::text(std::string(text)));
  return line;
}

ui::Div reopen_link(const terminal_ui::DesktopTheme& theme, const SignInScreenListeners& listeners,
                    ui::UiWindow& window) {
  const ui::ElementId id = ui::ElementId::named("onboarding_reopen_sign_in");
  // The link is built anew on every render, so its focus handle is looked up by element id, and
  // the lambda supplies one when none is stored yet.
  const std::shared_ptr<ui::FocusHandle> focus =
      window.element_state<ui::FocusHandle>(id, [&window] { return window.focus_handle(); });
  focus->tab_stop(true).tab_index(0);
  ui::Div link = text_line(REOPEN_SIGN_IN_TEXT);
  link.id(id)
      .accessibility({ui::AccessRole::Button, std::string(REOPEN_SIGN_IN_NAME), {}, {}, false})
      .track_focus(*focus)
      .text_color(hsla_from_rgba(theme.primary))
      .hover([strong = hsla_from_rgba(theme.text_primary)](ui::Style& s) { s.text.color = strong; })
      .cursor(ui::CursorStyle::PointingHand)
      .on_click([reopen = listeners.reopen](const ui::ClickEvent&, ui::UiWindow& w) {
        if (reopen)
          reopen(w);
      })
      .on_key_down(
          [reopen = listeners.reopen](const ui::KeyDownEvent& e, ui::UiWindow& w, ui::EventControl& control) {
            const std::string& key = e.keystroke.key;
            // Other keys pass through untouched, so Tab and Escape still reach the window's root
            // handlers.
            if (key != "enter" && key != "space")
              return;
            // The key is the reopen: the click the framework would make of it
            // must not reopen a second time.
            control.stop_propagation();
            control.prevent_default();
            if (reopen)
              reopen(w);
          });
  return link;
}

ui::Div status_row_child(const SignInState& state, const SignInScreenInputs& inputs,
                         const terminal_ui::DesktopTheme& theme, const SignInScreenListeners& listeners,
                         ui::UiWindow& window) {
  switch (state.status) {
    case SignInStatus::Message:
      // The dereference relies on state having been computed from these same inputs: sign_in_state
      // picks Message only when a message is present.
      return std::move(text_line(*inputs.message).text_color(hsla_from_rgba(theme.danger)));
    case SignInStatus::Opening:
      return std::move(text_line(OPENING_SIGN_IN_TEXT).text_color(hsla_from_rgba(theme.text_secondary)));
    case SignInStatus::Reopen:
      return reopen_link(theme, listeners, window);
    case SignInStatus::Empty:
      break;
  }
  // An empty status still yields a text element, so the caller can add the result without a
  // special case.
  return std::move(text_line("").text_color(hsla_from_rgba(theme.text_secondary)));
}

desktop_chrome::WindowButton window_button(std::string_view id, std::string_view label,
                                           desktop_chrome::WindowButtonKind kind, ui_assets::UiIcon icon,
                                           ui::WindowControlArea area, bool danger) {
  return {id, label, kind, icon, area, danger};
}

}  // namespace

// With no account client installed both fields stay unset, which sign_in_state reads as neither
// waiting nor queued, and the buttons remain usable.
SignInScreenInputs read_sign_in_inputs() {
  SignInScreenInputs inputs;
  if (const auto client = desktop_clients::AccountClient::installed()) {
    inputs.labels = client->menu_labels();
    inputs.message = client->notice_text();
  }
  return inputs;
}

// A message outranks the other statuses but leaves the busy flags alone, so a notice can show
// while the buttons are still disabled. For example, a busy client with the waiting title gives
// Reopen, and with a message as well it gives Message, with busy true in both cases.
SignInState sign_in_state(const SignInScreenInputs& inputs) {
  SignInState state;
  // Waiting is recognised by the label text itself, so the title supplied by the client and this
  // constant must stay identical.
  state.waiting = inputs.labels && inputs.labels->title == WAITING_FOR_BROWSER_LABEL;
  state.queued = inputs.labels && inputs.labels->busy;
  state.busy = state.waiting || state.queued;
  if (inputs.message)
    state.status = SignInStatus::Message;
  else if (state.queued && !state.waiting)
    state.status = SignInStatus::Opening;
  else if (state.waiting)
    state.status = SignInStatus::Reopen;
  return state;
}

// Serves both Sign In and Create Account. An existing sign-in page is reopened rather than a
// second sign-in being started; a new request is submitted only when there is no page. With no
// client, or a busy one, neither happens.
void on_sign_in_clicked(ui::UiWindow& window) {
  if (const auto client = desktop_clients::AccountClient::installed(); client && !client->is_busy()) {
    if (client->has_sign_in_page()) {
      if (auto reopened = client->reopen_sign_in_page(); !reopened)
        report("Torvelane sign-in degraded: ", desktop_clients::message(reopened.error()));
    } else if (auto submitted = client->submit_user_request(
                   {desktop_clients::AccountRequestKind::StartSignIn, client->next_request_id(), 0},
                   desktop_clients::SIGN_IN_PENDING_TEXT);
               !submitted) {
      report("Torvelane sign-in degraded: ", submitted.error());
    }
  }
  // Reached on every path, including failures, so the screen is redrawn with whatever the client
  // now reports.
  window.app().refresh_windows();
}

SignInScreenListeners account_sign_in_listeners() {
  // The values are positional: the sign-in listener comes first, then the one for the reopen link.
  return {on_sign_in_clicked,
          [](ui::UiWindow& window) { workspace_tabs::reopen_sign_in_browser(window.app()); }};
}

// Draws both styles of button: the primary one is filled with the accent colour, the other uses
// the secondary surface with a visible border.
ui::Div render_sign_in_button(std::string_view id, std::string_view label, bool primary, bool busy,
                              const terminal_ui::DesktopTheme& theme,
                              std::function<void(ui::UiWindow&)> on_click) {
  const ui::Rgba resting = primary ? theme.primary : theme.surface_secondary;
  ui::Div button = ui::div();
  button.id(ui::ElementId::named(id))
      .size(ui::percent(100), ui::px(BUTTON_HEIGHT))
      .flex()
      .items_center()
      .justify_center()
      .rounded(BUTTON_RADIUS)
      .border(1.0F, hsla_from_rgba(primary ? theme.primary : theme.border))
      .bg(hsla_from_rgba(resting))
      .text_color(hsla_from_rgba(primary ? theme.primary_foreground : theme.text_primary))
      .style([](ui::Style& s) {
        s.text.font_size = ui::rems(0.875F);
        s.text.font_weight = 500;
      })
      .child(ui::text(std::string(label)));
  // Returning here leaves a busy button without hover style or click handler, so a press on it
  // cannot submit another request.
  if (busy) {
    button.cursor(ui::CursorStyle::OperationNotAllowed);
    return button;
  }
  // The hover colour is the theme's active tint flattened over this button's own resting colour,
  // so each style gets a matching solid shade.
  button.cursor(ui::CursorStyle::PointingHand)
      .hover([hovered = hsla_from_rgba(flatten_over(theme.active_bg, resting))](ui::Style& s) {
        s.background = ui::Background::solid_color(hovered);
      })
      .on_click([on_click = std::move(on_click)](const ui::ClickEvent&, ui::UiWindow& w) {
        // Calling an empty std::function would throw, so a button without a listener simply does
        // nothing.
        if (on_click)
          on_click(w);
      });
  return button;
}

ui::Div render_onboarding_title_bar(ui::UiWindow& window, const terminal_ui::DesktopTheme& theme) {
  using desktop_chrome::WindowButtonKind;
  using ui_assets::UiIcon;
  // Minimize and maximize appear only if the window offers them; the close button is added
  // unconditionally.
  const ui::WindowControls offered = window.window().window_controls();
  // Changes only the label and icon of the maximize button; its id, kind and control area stay the
  // same in both states.
  const bool maximized = window.window().is_maximized();

  ui::Div drag = ui::div();
  drag.id(ui::ElementId::named("onboarding_window_drag_region"))
      .style([](ui::Style& s) {
        // A zero basis with growth lets this region take all the width the buttons leave, which
        // also pushes them to the right end of the bar.
        s.height = ui::percent(100);
        s.flex_grow = 1.0F;
        s.flex_shrink = 1.0F;
        s.flex_basis = ui::percent(0);
      })
      .window_control_area(ui::WindowControlArea::Drag);

  ui::Div buttons = ui::div();
  // Neither growing nor shrinking, the buttons keep their natural width in a narrow window while
  // the drag region gives way.
  buttons.h(ui::percent(100)).flex_row().items_center().style([](ui::Style& s) {
    s.flex_grow = 0.0F;
    s.flex_shrink = 0.0F;
  });
  if (offered.minimize)
    buttons.child(desktop_chrome::title_bar_button(
        window_button("onboarding_window_minimize", "Minimize window", WindowButtonKind::Minimize,
                      UiIcon::WindowMinimize, ui::WindowControlArea::Minimize, false),
        theme));
  if (offered.maximize)
    buttons.child(desktop_chrome::title_bar_button(
        window_button("onboarding_window_maximize", maximized ? "Restore window" : "Maximize window",
                      WindowButtonKind::Maximize, maximized ? UiIcon::WindowRestore : UiIcon::WindowMaximize,
                      ui::WindowControlArea::Maximize, false),
        theme));
  buttons.child(desktop_chrome::title_bar_button(
      window_button("onboarding_window_close", "Close window", WindowButtonKind::Close, UiIcon::WindowClose,
                    ui::WindowControlArea::Close, true),
      theme));

  ui::Div bar = ui::div();
  // Absolute positioning takes the bar out of the row layout, so the column below is centred in
  // the whole window and not beside the bar.
  bar.style([](ui::Style& s) {
       s.position = ui::Position::Absolute;
       s.inset.top = ui::px(0);
       s.inset.left = ui::px(0);
       s.width = ui::percent(100);
       s.height = ui::px(ONBOARDING_TITLE_BAR_HEIGHT);
     })
      .flex_row()
      .items_center()
      .bg(hsla_from_rgba(theme.surface))
      .child(std::move(drag))
      .child(std::move(buttons));
  return bar;
}

// Supplies live account data and listeners; the longer overload takes both as arguments and does
// not ask the account client itself, so it can be drawn with chosen inputs.
ui::Div render_sign_in_screen(ui::UiWindow& window, const terminal_ui::DesktopTheme& theme) {
  return render_sign_in_screen(window, theme, read_sign_in_inputs(), account_sign_in_listeners());
}

ui::Div render_sign_in_screen(ui::UiWindow& window, const terminal_ui::DesktopTheme& theme,
                              const SignInScreenInputs& inputs, const SignInScreenListeners& listeners) {
  // Computed once, so the buttons and the status row of one render agree with each other.
  const SignInState state = sign_in_state(inputs);

  ui::Div logo = ui::div();
  logo.size(ui::px(LOGO_BOX), ui::px(LOGO_BOX))
      .flex()
      .items_center()
      .justify_center()
      .child(native_ui::ColoredSvgMark{ui_assets::brand_asset_path(ui_assets::BrandLogo::Mark),
                                       SIGN_IN_LOGO_SIZE});

  ui::Div brand = text_line("TORVELANE");
  brand.style([](ui::Style& s) {
    s.margin.top = ui::rems(2.0F);
    s.text.font_size = ui::rems(1.875F);
    s.text.font_weight = 700;
  });
  ui::Div tagline = text_line("Trade with clarity. Built for speed.");
  tagline
      .style([](ui::Style& s) {
        s.margin.top = ui::rems(0.75F);
        s.text.font_size = ui::rems(1.125F);
      })
      .text_color(hsla_from_rgba(theme.text_secondary));

  ui::Div actions = ui::div();
  // The buttons fill the 384 pixel column, and two of 40 with a gap of 10 make a block 90 pixels
  // high.
  actions.w(ui::percent(100))
      .flex_col()
      .gap(ui::px(BUTTON_GAP))
      .style([](ui::Style& s) { s.margin.top = ui::px(BUTTON_BLOCK_TOP); })
      .child(
          render_sign_in_button("onboarding_sign_in", "Sign In", true, state.busy, theme, listeners.sign_in))
      .child(render_sign_in_button("onboarding_sign_up", "Create Account", false, state.busy, theme,
                                   listeners.sign_in));

  // The row keeps its height when it is empty, so the note stays put.
  ui::Div status = ui::div();
  status.size(ui::percent(100), ui::px(SIGN_IN_STATUS_ROW_HEIGHT))
      .flex()
      .items_center()
      .justify_center()
      .style([](ui::Style& s) {
        s.margin.top = ui::rems(0.75F);
        s.text.font_size = ui::rems(0.75F);
        s.text.align = ui::TextAlign::Center;
      })
      .child(status_row_child(state, inputs, theme, listeners, window));

  // One sentence a line: wrapped as one text, the column left "completes."
  // alone on a last line.
  ui::Div note = ui::div();
  note.flex_col()
      .items_center()
      .child(text_line("Authentication is required."))
      .child(text_line("Market data remains off until sign-in completes."));
  // Size, alignment and colour are set on the container and not on the two lines, so both
  // sentences share one style.
  note.style([](ui::Style& s) {
        s.margin.top = ui::rems(1.0F);
        s.text.font_size = ui::rems(0.75F);
        s.text.align = ui::TextAlign::Center;
      })
      .text_color(hsla_from_rgba(theme.text_muted));

  ui::Div column = ui::div();
  column.w(ui::px(COLUMN_WIDTH))
      .flex_col()
      .items_center()
      .child(std::move(logo))
      .child(std::move(brand))
      .child(std::move(tagline))
      .child(std::move(actions))
      .child(std::move(status))
      .child(std::move(note));

  ui::Div root = ui::div();
  // The brand line sets no colour of its own and relies on the text colour given here, while the
  // tagline, status and note choose theirs.
  root.size(ui::percent(100), ui::percent(100))
      .flex_row()
      .items_center()
      .justify_center()
      .bg(hsla_from_rgba(theme.surface))
      .text_color(hsla_from_rgba(theme.text_primary))
      .font_family(std::string(FONT_FAMILY))
      .child(render_onboarding_title_bar(window, theme))
      .child(std::move(column));
  return root;
}

}  // namespace torvelane::terminal_chrome
