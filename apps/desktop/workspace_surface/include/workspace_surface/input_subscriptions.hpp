// What a chart pane does with the events of its three text fields: the
// symbol search (typing moves the highlight and searches, Enter picks the
// highlighted market or searches), the indicator search (Enter adds the
// highlighted match) and the timeframe quick entry (at most 8 characters;
// emptied, it closes; Enter picks the highlighted cadence), the last only
// while the quick entry is the open overlay. Each subscription holds the
// surface weakly and the window by its id, and ignores events once either is
// gone. UI thread only.
#pragma once

#include <cstddef>

#include "native_ui/input_state.hpp"
#include "ui_framework/entity.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_surface/workspace_surface.hpp"

namespace torvelane::workspace_surface {

// The timeframe quick entry keeps this many characters.
inline constexpr std::size_t TIMEFRAME_TEXT_LIMIT = 8;

// Subscribes the surface to its three fields for as long as each field
// lives.
void subscribe_surface_inputs(const ui::Entity<WorkspaceSurface>& surface, ui::UiWindow& window);

// The handlers themselves, as the subscriptions run them inside an update of
// the surface.
void on_symbol_search_event(WorkspaceSurface& surface, const native_ui::InputEvent& event,
                            ui::UiWindow& window, WorkspaceSurface::Context& cx);
void on_indicator_search_event(WorkspaceSurface& surface, const native_ui::InputEvent& event,
                               ui::UiWindow& window, WorkspaceSurface::Context& cx);
void on_timeframe_event(WorkspaceSurface& surface, const native_ui::InputEvent& event, ui::UiWindow& window,
                        WorkspaceSurface::Context& cx);

}  // namespace torvelane::workspace_surface
