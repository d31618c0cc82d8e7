/*
 * Opens and closes the chrome overlays of a surface and runs the timeframe menu's flyout. Closing
 * can be delayed, for an animation or a grace period, and each delayed step remembers a generation
 * number. Any later action that should cancel it raises that number, so the step finds a mismatch
 * and does nothing. At most one overlay is open at a time, and highlighted_row is reused by all of
 * them, so each open or flyout change sets it anew.
 */
#include <limits>

#include "workspace_surface/timeframe_groups.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {
namespace {

// Counts up but stays at the type's maximum. Wrapping to 0 would make a hover count read as if the
// pointer were nowhere.
template <typename T>
void raise(T& counter) {
  if (counter != std::numeric_limits<T>::max())
    ++counter;
}

// Leaves a field alone that has no text, a selection at the start and no marked range, so that
// set_text runs only when there is something to reset.
void clear_input(const ui::Entity<native_ui::InputState>& input) {
  input.update([](native_ui::InputState& state, native_ui::InputState::Context& icx) {
    if (!state.text.empty() || state.selection.start != 0 || state.selection.end != 0 || state.marked_range)
      state.set_text("", icx);
  });
}

void focus_input(const ui::Entity<native_ui::InputState>& input, ui::UiWindow& window) {
  input.read().focus_handle.focus(window);
}

// The first instrument row of the current market, else 0.
std::uint64_t current_market_row(const WorkspaceSurface& surface) {
  const std::vector<WorkspaceSurface::InstrumentRow> rows = surface.instrument_rows();
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].is_current)
      return i;
  return 0;
}

// A delayed step of the surface: it runs only while the surface and its
// window are still there, and the step itself checks the generation.
template <typename Step>
void after(ui::ForegroundExecutor& executor, foundation::Duration delay, ui::UiWindow& window,
           WorkspaceSurface::Context& cx, Step step) {
  // The window may close before the timer fires, so the step keeps its id and looks it up again
  // instead of holding the reference.
  ui::Application* app = &window.app().application();
  const ui::WindowId window_id = window.id();
  ui::WeakEntity<WorkspaceSurface> weak = cx.weak();
  executor
      .timer(delay,
             [app, window_id, weak, step = std::move(step)]() {
               if (app->window(window_id) == nullptr)
                 return;
               weak.update(
                   [&](WorkspaceSurface& surface, WorkspaceSurface::Context& scx) { step(surface, scx); });
             })
      .detach();
}

}  // namespace

void WorkspaceSurface::open_chrome_overlay(ChromeOverlayKind kind, ui::UiWindow& window, Context& cx) {
  // Cancels a close still waiting for its animation; otherwise its timer would shut the overlay
  // opened here.
  raise(overlay_generation);
  overlay_closing = false;
  open_overlay = chrome_overlay_code(kind);
  hovered_timeframe_group = NO_TIMEFRAME_GROUP;
  flyout_keyboard_focus = false;
  keyboard_navigation = false;
  flyout_hover_count = 0;
  // type_on_pane has just put the first digit into this field when it opens the timeframe input,
  // so that kind must not clear it.
  if (kind != ChromeOverlayKind::TimeframeInput)
    clear_input(timeframe_input);

  switch (kind) {
    case ChromeOverlayKind::InstrumentSelector: {
      highlighted_row = current_market_row(*this);
      exchange_list_open = false;
      // Exchange codes lie one above provider codes: provider 0 preselects exchange 1.
      selected_exchange = static_cast<std::uint8_t>(provider + 1);
      if (search_input) {
        // The last query stays in view, selected, so that typing replaces it.
        search_input->update([](native_ui::InputState& state, native_ui::InputState::Context& icx) {
          state.select_all();
          icx.notify();
        });
        focus_input(*search_input, window);
      }
      // Only a search with no selection, results, pending request or typed query is started with
      // an empty text. Anything else is left as the user last saw it.
      const bool idle =
          !search.selected && search.results.empty() && search.pending_generation == 0 && !search.typed_query;
      if (idle)
        submit_search_text("", cx);
      // Looked up again after the submit, so that the highlight fits the rows as they are now.
      if (!keyboard_navigation)
        highlighted_row = current_market_row(*this);
      break;
    }
    case ChromeOverlayKind::IndicatorSelector:
      highlighted_row = 0;
      focus_input(indicator_input, window);
      break;
    case ChromeOverlayKind::TimeframeMenu: {
      const std::vector<std::uint8_t> groups = group_timeframes_by_unit(offered_cadences(provider));
      highlighted_row = position_or_zero(groups, cadence_group(cadence));
      focus_handle.focus(window);
      break;
    }
    case ChromeOverlayKind::TimeframeInput:
      refresh_timeframe_filter(cx);
      focus_input(timeframe_input, window);
      break;
    case ChromeOverlayKind::ChartTypeMenu:
      // The live chart's own type wins over the surface's stored one. The type code serves
      // directly as the row number.
      highlighted_row = chart_view ? chart_view->read().chart_type : chart_type;
      focus_handle.focus(window);
      break;
  }
  cx.notify();
}

// A second call during the closing phase returns at once and does not restart the timer. Focus
// goes back to the pane immediately, before the animation ends. The instrument query is not
// cleared, because the next opening shows it selected.
void WorkspaceSurface::close_chrome_overlay(ui::UiWindow& window, Context& cx) {
  if (open_overlay == NO_CHROME_OVERLAY || overlay_closing)
    return;
  if (open_overlay == chrome_overlay_code(ChromeOverlayKind::IndicatorSelector))
    clear_input(indicator_input);
  else if (open_overlay == chrome_overlay_code(ChromeOverlayKind::TimeframeInput))
    clear_input(timeframe_input);
  focus_handle.focus(window);

  const auto finish = [](WorkspaceSurface& surface) {
    surface.open_overlay = NO_CHROME_OVERLAY;
    surface.hovered_timeframe_group = NO_TIMEFRAME_GROUP;
    surface.flyout_keyboard_focus = false;
    surface.keyboard_navigation = false;
    surface.overlay_closing = false;
    surface.flyout_hover_count = 0;
  };
  // Without animations or an executor to run the timer, the state is reset right away.
  if (!window.app().animations_enabled() || foreground == nullptr) {
    finish(*this);
    cx.notify();
    return;
  }
  raise(overlay_generation);
  const std::uint64_t generation = overlay_generation;
  overlay_closing = true;
  after(*foreground, OVERLAY_CLOSING_PHASE, window, cx,
        [generation, finish](WorkspaceSurface& surface, Context& scx) {
          if (surface.overlay_generation != generation || !surface.overlay_closing)
            return;
          finish(surface);
          scx.notify();
        });
  cx.notify();
}

// The generation rises even if the group is unchanged, which cancels a pending close. Only a new
// group moves the highlight, to the current cadence or else the first row.
void WorkspaceSurface::hover_timeframe_group(std::uint8_t group, bool keyboard, Context& cx) {
  raise(flyout_generation);
  const bool same_group = group == hovered_timeframe_group;
  if (!same_group) {
    hovered_timeframe_group = group;
    const std::vector<std::uint8_t> codes = cadences_in_group(group, offered_cadences(provider));
    highlighted_row = position_or_zero(codes, cadence);
  }
  if (same_group && keyboard == flyout_keyboard_focus)
    return;
  flyout_keyboard_focus = keyboard;
  cx.notify();
}

void WorkspaceSurface::enter_timeframe_group_row(std::uint8_t group, Context& cx) {
  raise(flyout_hover_count);
  raise(flyout_generation);
  hover_timeframe_group(group, false, cx);
}

// Counts the rows and flyout the pointer is over and closes after a grace delay once none is left.
// Going from a row to the flyout may report the leave first: the count falls from 1 to 0 and a
// timer starts with generation 5, say. Entering the flyout raises it to 6, so the timer closes
// nothing.
void WorkspaceSurface::schedule_timeframe_flyout_close(bool hovered, ui::UiWindow& window, Context& cx) {
  if (hovered) {
    raise(flyout_hover_count);
    raise(flyout_generation);
    return;
  }
  if (flyout_hover_count == 0)
    return;
  --flyout_hover_count;
  if (flyout_hover_count > 0 || foreground == nullptr)
    return;
  raise(flyout_generation);
  const std::uint64_t generation = flyout_generation;
  after(*foreground, FLYOUT_GRACE_DELAY, window, cx, [generation](WorkspaceSurface& surface, Context& scx) {
    if (surface.open_overlay == chrome_overlay_code(ChromeOverlayKind::TimeframeMenu) &&
        surface.flyout_generation == generation)
      surface.close_timeframe_flyout(scx);
  });
}

// The highlight was counting cadences inside the flyout; it returns to the row of the group just
// closed, which is why that group is saved before the reset.
void WorkspaceSurface::close_timeframe_flyout(Context& cx) {
  const std::uint8_t closed = hovered_timeframe_group;
  hovered_timeframe_group = NO_TIMEFRAME_GROUP;
  if (closed == NO_TIMEFRAME_GROUP)
    return;
  flyout_keyboard_focus = false;
  flyout_hover_count = 0;
  highlighted_row = position_or_zero(group_timeframes_by_unit(offered_cadences(provider)), closed);
  cx.notify();
}

std::vector<std::uint8_t> WorkspaceSurface::filter_timeframes() const {
  return filter_timeframe_codes(provider, timeframe_input.read().text);
}

// Needs to run after the field's text changes, since the old highlight may point past the new,
// shorter list.
void WorkspaceSurface::refresh_timeframe_filter(Context& cx) {
  const std::vector<std::uint8_t> kept = filter_timeframes();
  highlighted_row = typed_timeframe_highlight(kept, timeframe_input.read().text, cadence);
  cx.notify();
}

}  // namespace torvelane::workspace_surface
