/*
 * Connects the text fields for symbol search, indicator search and timeframe entry to the
 * workspace surface. subscribe_surface_inputs gives each field its own handler, and subscribe
 * wraps it so that an event is passed on only while the window is open, through a weak handle to
 * the surface. The handlers share highlighted_row: typing in the two search fields sets it anew,
 * and Submit uses it to index a freshly built list. On Submit, the overlay closes once the surface
 * accepts the choice.
 */
#include "workspace_surface/input_subscriptions.hpp"

#include <string>
#include <utility>
#include <vector>

#include "workspace_surface/chrome_overlays.hpp"
#include "workspace_surface/indicator_catalog.hpp"

namespace torvelane::workspace_surface {

namespace {

using native_ui::InputEvent;
using native_ui::InputState;

using Handler = void (*)(WorkspaceSurface&, const InputEvent&, ui::UiWindow&, WorkspaceSurface::Context&);

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

// The byte length of the first `count` characters of UTF-8 `text`.
std::size_t prefix_bytes(std::string_view text, std::size_t count) {
  // Steps over a lead byte and then its continuation bytes, so a character is not cut in half: for
  // "é5" (C3 A9 35) and a count of 1 the result is 2.
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0U) == 0x80U)
      ++i;
  }
  return i;
}

void subscribe(const ui::Entity<InputState>& input, const ui::WeakEntity<WorkspaceSurface>& weak,
               ui::UiWindow& window, Handler handler) {
  // A UiWindow lives exactly as long as its platform window, so it is
  // reached only after the window is found still open.
  ui::Application* application = &window.app().application();
  // Taken now, because the handler may run after the window is gone and must not read the id
  // through the pointer then.
  const ui::WindowId window_id = window.id();
  ui::UiWindow* ui_window = &window;
  window.app()
      .entities()
      .subscribe<InputEvent, InputState>(
          input,
          [weak, application, window_id, ui_window, handler](const ui::Entity<InputState>&,
                                                             const InputEvent& event) {
            if (application->window(window_id) == nullptr)
              return;
            weak.update([&](WorkspaceSurface& surface, WorkspaceSurface::Context& cx) {
              handler(surface, event, *ui_window, cx);
            });
          })
      .detach();
}

}  // namespace

void on_symbol_search_event(WorkspaceSurface& surface, const InputEvent& event, ui::UiWindow& window,
                            WorkspaceSurface::Context& cx) {
  if (!surface.search_input)
    return;
  switch (event.kind) {
    case InputEvent::Kind::Changed: {
      surface.search_query_present = !blank(surface.search_input->read().text);
      surface.highlighted_row = 0;
      // With no query, the highlight goes to the current instrument, so that Submit picks it
      // again; it stays on row 0 if no row is current.
      if (!surface.search_query_present) {
        const std::vector<WorkspaceSurface::InstrumentRow> rows = surface.instrument_rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
          if (rows[i].is_current) {
            surface.highlighted_row = i;
            break;
          }
        }
      }
      surface.search_from_input(cx);
      cx.notify();
      return;
    }
    case InputEvent::Kind::Submit: {
      const std::vector<WorkspaceSurface::InstrumentRow> rows = surface.instrument_rows();
      if (surface.highlighted_row < rows.size()) {
        // The highlight counts displayed rows, while select_search_result takes the index stored
        // in the row; the two need not agree.
        const std::size_t index = rows[surface.highlighted_row].index;
        if (surface.select_search_result(index, cx))
          surface.close_chrome_overlay(window, cx);
      } else {
        surface.search_from_input(cx);
      }
      return;
    }
    case InputEvent::Kind::Focused:
    case InputEvent::Kind::Blurred:
      return;
  }
}

void on_indicator_search_event(WorkspaceSurface& surface, const InputEvent& event, ui::UiWindow& window,
                               WorkspaceSurface::Context& cx) {
  // Focus changes count here as well as typing, so the highlight is back at the top when the field
  // is entered.
  if (event.kind != InputEvent::Kind::Submit) {
    surface.highlighted_row = 0;
    cx.notify();
    return;
  }
  // Filtered again from the current text; highlighted_row then indexes this list, and a row past
  // its end, as with no matches, is ignored.
  const std::vector<const IndicatorCatalogEntry*> matches =
      filter_indicator_catalog(surface.indicator_input.read().text);
  if (surface.highlighted_row >= matches.size())
    return;
  if (surface.add_indicator(matches[surface.highlighted_row]->chart_view_kind, cx))
    surface.close_chrome_overlay(window, cx);
}

void on_timeframe_event(WorkspaceSurface& surface, const InputEvent& event, ui::UiWindow& window,
                        WorkspaceSurface::Context& cx) {
  // Events that arrive when another overlay or none is open are ignored, so clearing the field
  // cannot close the wrong overlay.
  if (surface.open_overlay != chrome_overlay_code(ChromeOverlayKind::TimeframeInput))
    return;
  switch (event.kind) {
    case InputEvent::Kind::Changed: {
      // A copy, since set_text below changes the input while its new text is a view into this
      // string.
      const std::string text = surface.timeframe_input.read().text;
      if (text.empty()) {
        surface.close_chrome_overlay(window, cx);
        return;
      }
      const std::size_t kept = prefix_bytes(text, TIMEFRAME_TEXT_LIMIT);
      if (kept < text.size()) {
        surface.timeframe_input.update([&](InputState& input, InputState::Context& icx) {
          input.set_text(std::string_view(text).substr(0, kept), icx);
        });
      }
      // Runs after the text is cut to the limit, so the filter works on the shortened text.
      surface.refresh_timeframe_filter(cx);
      cx.notify();
      return;
    }
    case InputEvent::Kind::Submit: {
      const std::vector<std::uint8_t> codes = surface.filter_timeframes();
      if (surface.highlighted_row < codes.size() &&
          surface.select_cadence(codes[surface.highlighted_row], cx))
        surface.close_chrome_overlay(window, cx);
      return;
    }
    case InputEvent::Kind::Focused:
    case InputEvent::Kind::Blurred:
      return;
  }
}

void subscribe_surface_inputs(const ui::Entity<WorkspaceSurface>& surface, ui::UiWindow& window) {
  const ui::WeakEntity<WorkspaceSurface> weak = surface.downgrade();
  const WorkspaceSurface& s = surface.read();
  if (s.search_input)
    subscribe(*s.search_input, weak, window, &on_symbol_search_event);
  subscribe(s.indicator_input, weak, window, &on_indicator_search_event);
  subscribe(s.timeframe_input, weak, window, &on_timeframe_event);
}

}  // namespace torvelane::workspace_surface
