/*
 * Decides what a key press does to a workspace pane and its open overlay, and reports whether the
 * key was used up. type_on_pane turns a typed digit into the timeframe input and a letter into a
 * symbol search, or feeds the character to a field that is already open. navigate_chrome_overlay
 * handles arrows, Enter and Escape while an overlay is open. Both work on the surface's shared
 * highlighted_row, hovered_timeframe_group and flyout_keyboard_focus, and both stand back while an
 * overlay is closing. The caller hands the outcome to apply_key_outcome to stop the event.
 */
#include "workspace_surface/chrome_overlay_keys.hpp"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "workspace_surface/chrome_overlays.hpp"
#include "workspace_surface/indicator_catalog.hpp"
#include "workspace_surface/timeframe_groups.hpp"

namespace torvelane::workspace_surface {

namespace {

// The chart's text drawing tool: while it is armed, or a text drawing is
// edited, letters belong to the chart.
constexpr std::uint8_t TEXT_DRAWING_TOOL = 8;
// Bounds the highlight in the chart type menu, where the row number is itself the code given to
// set_chart_type. It has to match the number of chart types on offer.
constexpr std::uint64_t CHART_TYPE_ROWS = 6;

bool is_digit(char c) noexcept {
  return c >= '0' && c <= '9';
}
bool is_upper(char c) noexcept {
  return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) noexcept {
  return c >= 'a' && c <= 'z';
}

bool is_overlay(const WorkspaceSurface& surface, ChromeOverlayKind kind) noexcept {
  return surface.open_overlay == chrome_overlay_code(kind);
}

bool flyout_open(const WorkspaceSurface& surface) noexcept {
  return surface.hovered_timeframe_group != NO_TIMEFRAME_GROUP;
}

bool chart_takes_letters(const WorkspaceSurface& surface) {
  if (!surface.chart_view)
    return false;
  const ChartView& view = surface.chart_view->read();
  return view.active_tool == TEXT_DRAWING_TOOL || view.engine.text_edit_target().has_value();
}

// The rows the open overlay lists, as Down bounds its highlight.
std::size_t open_list_rows(const WorkspaceSurface& surface) {
  switch (static_cast<ChromeOverlayKind>(surface.open_overlay)) {
    case ChromeOverlayKind::InstrumentSelector:
      return surface.instrument_rows().size();
    case ChromeOverlayKind::IndicatorSelector:
      return filter_indicator_catalog(surface.indicator_input.read().text).size();
    case ChromeOverlayKind::TimeframeMenu:
      // One highlight serves both the group rows and the cadences in the flyout, so the count
      // depends on which group, if any, is open.
      return timeframe_row_count(surface.provider, surface.hovered_timeframe_group);
    case ChromeOverlayKind::TimeframeInput:
      return surface.filter_timeframes().size();
    case ChromeOverlayKind::ChartTypeMenu:
      return CHART_TYPE_ROWS;
  }
  return 0;
}

// Opens the flyout of the highlighted group row of the timeframe menu.
void open_highlighted_group(WorkspaceSurface& surface, WorkspaceSurface::Context& cx) {
  const std::vector<std::uint8_t> groups = group_timeframes_by_unit(offered_cadences(surface.provider));
  if (surface.highlighted_row < groups.size())
    surface.hover_timeframe_group(groups[static_cast<std::size_t>(surface.highlighted_row)], true, cx);
}

// Selects the highlighted cadence of `codes`; the overlay closes once the
// selection went out or was already in place.
void select_highlighted_cadence(WorkspaceSurface& surface, std::span<const std::uint8_t> codes,
                                ui::UiWindow& window, WorkspaceSurface::Context& cx) {
  if (surface.highlighted_row < codes.size() &&
      surface.select_cadence(codes[static_cast<std::size_t>(surface.highlighted_row)], cx))
    surface.close_chrome_overlay(window, cx);
}

// Moves the highlight by one row and stops at either end without wrapping round.
void move_highlight(WorkspaceSurface& surface, bool down, WorkspaceSurface::Context& cx) {
  const auto kind = static_cast<ChromeOverlayKind>(surface.open_overlay);
  if (kind == ChromeOverlayKind::TimeframeMenu && flyout_open(surface) && !surface.flyout_keyboard_focus) {
    // The first arrow after the pointer opened the flyout takes the keyboard
    // into it; only the next one moves.
    surface.flyout_keyboard_focus = true;
    cx.notify();
    return;
  }
  // From now on instrument_dialog_row marks the highlighted row instead of the current market.
  if (kind == ChromeOverlayKind::InstrumentSelector || kind == ChromeOverlayKind::IndicatorSelector)
    surface.keyboard_navigation = true;
  if (down) {
    const std::size_t rows = open_list_rows(surface);
    // With 5 rows and the highlight on 4, the minimum of 5 and 4 keeps it on 4. An empty list is
    // handled apart, because rows - 1 would wrap to a huge number. A list that has shrunk also
    // pulls the highlight back to its last row.
    surface.highlighted_row = rows == 0 ? 0 : std::min<std::uint64_t>(surface.highlighted_row + 1, rows - 1);
  } else if (surface.highlighted_row > 0) {
    --surface.highlighted_row;
  }
  cx.notify();
}

// Enter works in steps: it opens the highlighted group, or takes the keyboard into a flyout the
// pointer opened, or selects a cadence. A flyout opened by Enter already has the keyboard, so the
// next Enter selects.
KeyOutcome timeframe_menu_enter(WorkspaceSurface& surface, ui::UiWindow& window,
                                WorkspaceSurface::Context& cx) {
  if (!flyout_open(surface)) {
    open_highlighted_group(surface, cx);
  } else if (!surface.flyout_keyboard_focus) {
    surface.flyout_keyboard_focus = true;
    cx.notify();
  } else {
    const std::vector<std::uint8_t> codes =
        cadences_in_group(surface.hovered_timeframe_group, offered_cadences(surface.provider));
    select_highlighted_cadence(surface, codes, window, cx);
  }
  return KeyOutcome::Handled;
}

// NotHandled lets the key travel on to the focused field. The other overlays consume Enter even
// when the highlight is on no valid row and nothing gets selected.
KeyOutcome overlay_enter(WorkspaceSurface& surface, ui::UiWindow& window, WorkspaceSurface::Context& cx) {
  switch (static_cast<ChromeOverlayKind>(surface.open_overlay)) {
    case ChromeOverlayKind::InstrumentSelector:
    case ChromeOverlayKind::IndicatorSelector:
      // The focused search field submits it.
      return KeyOutcome::NotHandled;
    case ChromeOverlayKind::TimeframeMenu:
      return timeframe_menu_enter(surface, window, cx);
    case ChromeOverlayKind::TimeframeInput: {
      const std::vector<std::uint8_t> codes = surface.filter_timeframes();
      select_highlighted_cadence(surface, codes, window, cx);
      return KeyOutcome::Handled;
    }
    case ChromeOverlayKind::ChartTypeMenu:
      if (surface.highlighted_row < CHART_TYPE_ROWS) {
        surface.set_chart_type(static_cast<std::uint8_t>(surface.highlighted_row), cx);
        surface.close_chrome_overlay(window, cx);
      }
      return KeyOutcome::Handled;
  }
  return KeyOutcome::NotHandled;
}

// Closes one layer per press, innermost first: the exchange list, then the timeframe flyout, then
// the overlay itself.
void overlay_escape(WorkspaceSurface& surface, ui::UiWindow& window, WorkspaceSurface::Context& cx) {
  if (surface.exchange_list_open) {
    surface.exchange_list_open = false;
    cx.notify();
  } else if (is_overlay(surface, ChromeOverlayKind::TimeframeMenu) && flyout_open(surface)) {
    surface.close_timeframe_flyout(cx);
  } else {
    surface.close_chrome_overlay(window, cx);
  }
}

// The keys typed right behind the character that opened the typed timeframe
// or the symbol search may all come before a frame drew the overlay's field,
// so before the field takes the platform's text itself (a busy machine draws
// late); until it does, their characters go into it here, at its caret, as
// the field would have taken them.
KeyOutcome type_ahead_of_field(const ui::Entity<native_ui::InputState>& field, char typed,
                               ui::UiWindow& window) {
  const ui::FocusHandle focus = field.read().focus_handle;
  // Once the field takes platform text, it receives the character by itself; inserting it here as
  // well would double it.
  if (!focus.is_focused(window) || window.takes_text_input(focus))
    return KeyOutcome::NotHandled;
  field.update([&](native_ui::InputState& input, native_ui::InputState::Context& icx) {
    input.replace_text_and_notify(std::nullopt, std::string_view(&typed, 1), icx);
  });
  return KeyOutcome::Handled;
}

}  // namespace

// Handled stops the event and suppresses its default action. The remaining outcome only stops
// propagation, so the default action still takes place.
void apply_key_outcome(KeyOutcome outcome, ui::EventControl& control) {
  if (outcome == KeyOutcome::NotHandled)
    return;
  control.stop_propagation();
  if (outcome == KeyOutcome::Handled)
    control.prevent_default();
}

// Compares without regard to ASCII case. Strings of different length never match, since both ends
// are given to std::equal.
bool is_key(std::string_view key, std::string_view expected) noexcept {
  return std::equal(key.begin(), key.end(), expected.begin(), expected.end(), [](char a, char b) {
    return (is_upper(a) ? static_cast<char>(a - 'A' + 'a') : a) ==
           (is_upper(b) ? static_cast<char>(b - 'A' + 'a') : b);
  });
}

// Returns the ASCII letter or digit a key press types, or '\0' for none. The event's text has the
// last word when there is one: "é" is two bytes in UTF-8 and gives '\0', whatever the key is
// called. Only without text is the key name used, where "a" with Shift becomes 'A'.
char pane_typing_character(const ui::KeyDownEvent& event) noexcept {
  if (!event.text.empty()) {
    const char c = event.text.size() == 1 ? event.text[0] : '\0';
    return is_digit(c) || is_upper(c) || is_lower(c) ? c : '\0';
  }
  const std::string& key = event.keystroke.key;
  if (key.size() != 1)
    return '\0';
  const char c = key[0];
  if (is_digit(c) || is_upper(c))
    return c;
  if (is_lower(c))
    return event.keystroke.modifiers.shift ? static_cast<char>(c - 'a' + 'A') : c;
  return '\0';
}

KeyOutcome type_on_pane(WorkspaceSurface& surface, const ui::KeyDownEvent& event, ui::UiWindow& window,
                        WorkspaceSurface::Context& cx) {
  const ui::Modifiers& held = event.keystroke.modifiers;
  // Shift is missing from this list on purpose of the rule itself: it is part of typing a capital
  // letter, while the other modifiers make the key a shortcut.
  if (held.control || held.alt || held.platform || held.function || surface.overlay_closing ||
      chart_takes_letters(surface))
    return KeyOutcome::NotHandled;
  const char typed = pane_typing_character(event);
  if (typed == '\0')
    return KeyOutcome::NotHandled;
  if (is_overlay(surface, ChromeOverlayKind::TimeframeInput))
    return type_ahead_of_field(surface.timeframe_input, typed, window);
  if (is_overlay(surface, ChromeOverlayKind::InstrumentSelector) && surface.search_input)
    return type_ahead_of_field(*surface.search_input, typed, window);
  // A repeat from a held key opens nothing, though above it may still add characters to a field
  // that is already open.
  if (surface.open_overlay != NO_CHROME_OVERLAY || event.is_held)
    return KeyOutcome::NotHandled;
  // The digit goes into the field before the overlay opens, because opening computes the filter
  // and highlight from the field's text.
  if (is_digit(typed)) {
    // Opening the typed-timeframe overlay keeps the text and focuses the field.
    surface.timeframe_input.update([&](native_ui::InputState& input, native_ui::InputState::Context& icx) {
      input.set_text(std::string_view(&typed, 1), icx);
    });
    surface.open_chrome_overlay(ChromeOverlayKind::TimeframeInput, window, cx);
    return KeyOutcome::Handled;
  }
  return surface.start_search_with_character(static_cast<char32_t>(typed), window, cx)
             ? KeyOutcome::Handled
             : KeyOutcome::NotHandled;
}

KeyOutcome navigate_chrome_overlay(WorkspaceSurface& surface, std::string_view key, ui::UiWindow& window,
                                   WorkspaceSurface::Context& cx) {
  // During the closing phase the overlay is still set as open; without the second test, Enter
  // could select from it again.
  if (surface.open_overlay == NO_CHROME_OVERLAY || surface.overlay_closing)
    return KeyOutcome::NotHandled;
  const bool timeframe_menu = is_overlay(surface, ChromeOverlayKind::TimeframeMenu);
  if (key == "up" || key == "down") {
    move_highlight(surface, key == "down", cx);
    return KeyOutcome::Handled;
  }
  if (key == "left") {
    if (!timeframe_menu)
      return KeyOutcome::NotHandled;
    // Left is consumed even when no flyout is open, so it does not reach the chart behind the
    // menu.
    surface.close_timeframe_flyout(cx);
    return KeyOutcome::Handled;
  }
  if (key == "right") {
    if (!timeframe_menu)
      return KeyOutcome::NotHandled;
    if (!flyout_open(surface))
      open_highlighted_group(surface, cx);
    return KeyOutcome::Handled;
  }
  if (key == "enter")
    return overlay_enter(surface, window, cx);
  if (is_key(key, "escape")) {
    overlay_escape(surface, window, cx);
    return KeyOutcome::Handled;
  }
  return KeyOutcome::NotHandled;
}

}  // namespace torvelane::workspace_surface
