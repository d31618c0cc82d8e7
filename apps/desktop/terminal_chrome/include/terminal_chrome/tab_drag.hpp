// The drag payload of a workspace tab being reordered, with a drag view that
// draws nothing visible (the dragged tab itself shows the drag), and the
// geometry of the tab strip that its layout and a tab drag's pointer moves
// both go through: how wide the tabs are in the room the title bar leaves,
// how far the row of tabs is scrolled, and which slot a dragged tab reaches.
// Plain values and pure functions; the views are UI-thread entities.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_chrome {

// A tab is its label's room and 66 px: the border, the padding, the
// exchange mark, two gaps and the close button. Tabs are 144 px wide with
// 2 px between them, after the row's 8 px inset, while they fit, so that a
// symbol such as "AVAX-PERP" shows whole; with more of them they narrow to
// 122 px, where a label still shows five characters and "…" ("ETH-P…"
// beside "ETH-U…", with a few pixels to spare for kerning), so that tabs of
// different markets read differently, and then the row scrolls.
inline constexpr float WORKSPACE_TAB_WIDTH = 144.0F;
inline constexpr float WORKSPACE_TAB_MIN_WIDTH = 122.0F;
inline constexpr float WORKSPACE_TAB_HEIGHT = 32.0F;
inline constexpr float WORKSPACE_TAB_GAP = 2.0F;
inline constexpr float WORKSPACE_TAB_PITCH = WORKSPACE_TAB_WIDTH + WORKSPACE_TAB_GAP;
inline constexpr float TAB_LIST_INSET = 8.0F;

// Shared by reference count between the drag and the drop target.
struct WorkspaceTabDrag {
  std::uint64_t workspace_id = 0;
};

// What a tab reads of the window's tab drag record: only a tab whose drag
// has moved is displaced.
struct TabDragSnapshot {
  bool moving = false;
  std::uint64_t workspace_id = 0;
  float pointer_x = 0.0F;
  float grab_offset = 0.0F;
  // The row of tabs' left edge at the last pointer move.
  float list_origin_x = 0.0F;
};

// How wide the strip draws its tabs. The row holds the inset and the tabs;
// the viewport is the part of it on screen: all of it unless even the
// narrowest tabs overflow the room, when the row scrolls under it.
struct TabStripGeometry {
  float tab_width = WORKSPACE_TAB_WIDTH;
  float row_width = TAB_LIST_INSET;
  float viewport_width = TAB_LIST_INSET;

  float pitch() const { return tab_width + WORKSPACE_TAB_GAP; }
  float max_scroll() const { return row_width > viewport_width ? row_width - viewport_width : 0.0F; }
  friend bool operator==(const TabStripGeometry&, const TabStripGeometry&) = default;
};

// `tab_count` tabs in at most `room` px (the inset included): full-width tabs when they fit, else narrower
// ones of whole pixels down to the minimum, else minimum-width tabs in a viewport as wide as the room.
TabStripGeometry workspace_tab_strip_geometry(float room, std::size_t tab_count);

// How far the row is scrolled: `scroll` kept within the row and, when
// `reveal` names a tab, moved as little as shows that tab whole (its left
// edge after the inset where the viewport is narrower than the tab).
float workspace_tab_strip_scroll(const TabStripGeometry& strip, float scroll,
                                 std::optional<std::size_t> reveal);

// The pitch of the tabs in a laid-out row `row_width` px wide: the row's
// width less the inset, shared by the tabs, never more than full-width
// tabs take.
float workspace_tab_row_pitch(float row_width, std::size_t tab_count);

// The pointer's x from the grabbed tab's left edge, kept to a tab
// `tab_width` wide, and its middle when it is not finite.
float workspace_tab_grab_offset(float x, float tab_width = WORKSPACE_TAB_WIDTH);

// Where the dragged tab's left edge lies in the row of slots that starts at
// `row_origin_x` (the row's left edge, scrolled with it).
float tab_list_drag_offset(float pointer_x, float grab_offset, float row_origin_x);

// The slot a dragged tab at `offset` belongs in: a tab takes a slot once its
// left edge passes the middle of the slot before it, so 0 below half a pitch
// or with one tab, else the number of thresholds pitch / 2 + pitch k it
// reaches, at most the last slot. None when there is no tab, or the offset
// or the pitch is not a finite positive number.
std::optional<std::size_t> workspace_tab_drop_index(float offset, std::size_t tab_count,
                                                    float pitch = WORKSPACE_TAB_PITCH);

// How far the dragged tab at `index` is drawn from its own slot.
float dragged_tab_displacement(float pointer_x, float grab_offset, float row_origin_x, std::size_t index,
                               float pitch = WORKSPACE_TAB_PITCH);

// The 1 x 1 px, fully transparent view that follows the pointer during a tab
// drag; each call makes a new view. The divider drag's payload and view live
// with the pane layout tree that starts it.
ui::AnyView make_tab_drag_view(ui::UiWindow& window);

}  // namespace torvelane::terminal_chrome
