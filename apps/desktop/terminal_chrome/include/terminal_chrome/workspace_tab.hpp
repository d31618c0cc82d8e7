// One tab of the workspace tab strip: a pill 32 px high, as wide as the
// strip draws its tabs, showing the market of its workspace's active pane
// (exchange mark and symbol, cut with "…"),
// coloured by state, with a round close button; it selects, closes and
// reorders its workspace through the listeners the window hands in. The tab
// is rebuilt on every render from plain values and keeps no state of its own
// beyond its close button's focus handle, which the window keeps under the
// button's id.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "terminal_chrome/tab_drag.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_chrome {

inline constexpr std::string_view SELECT_MARKET_LABEL = "Select market";
inline constexpr float WORKSPACE_TAB_CLOSE_SIZE = 24.0F;
inline constexpr float WORKSPACE_TAB_CLOSE_ICON_SIZE = 13.0F;
inline constexpr float WORKSPACE_TAB_MARK_SIZE = 16.0F;

// "Select market" while the pane has no instrument, else the symbol as it
// stands (an empty one stays empty).
std::string workspace_tab_label(std::optional<std::string_view> display_symbol);
// The exchange mark of a pane's provider: the provider code plus one.
std::uint8_t workspace_tab_exchange(std::uint8_t provider);
// "Close " and the label: the close button's accessible name.
std::string close_workspace_name(std::string_view label);
// The close button's place in the keyboard order, 2i + 1, kept to the
// largest index.
int close_workspace_tab_index(std::size_t index);

// What a key on a focused tab asks for.
struct WorkspaceTabKeyAction {
  enum class Kind : std::uint8_t { None, SelectAndFocus, SelectThis, Close };
  Kind kind = Kind::None;
  // The tab to select and focus (SelectAndFocus only).
  std::size_t target = 0;
  friend bool operator==(const WorkspaceTabKeyAction&, const WorkspaceTabKeyAction&) = default;
};
// By the key's name, for the tab rendered at `index` among `count` tabs now:
// "left" and "right" move with wrap-around (only while the index is still
// within the tabs), "home" and "end" go to the ends, "enter" and "space"
// select the tab, "delete" closes it.
WorkspaceTabKeyAction workspace_tab_key_action(std::string_view key, std::size_t index, std::size_t count);

// The window's operations the tab's listeners call; each one may be empty.
struct WorkspaceTabListeners {
  // Selects the tab whose workspace has this id, if it is still open.
  std::function<void(std::uint64_t workspace_id, ui::UiWindow&)> select;
  // Selects the tab at this index and moves the keyboard focus to it.
  std::function<void(std::size_t index, ui::UiWindow&)> select_and_focus;
  std::function<void(std::uint64_t workspace_id, ui::UiWindow&)> close;
  // A drag of this tab began, grabbed `grab_offset` px from its left edge.
  std::function<void(std::uint64_t workspace_id, float grab_offset, ui::UiWindow&)> drag_started;
  // The number of tabs when a key arrives; without it the count at render.
  std::function<std::size_t()> tab_count;
};

struct WorkspaceTabInput {
  std::uint64_t workspace_id = 0;
  std::string label;
  std::uint8_t exchange = 0;
  ui::FocusHandle focus;
  std::size_t index = 0;
  std::size_t count = 1;
  bool active = false;
  TabDragSnapshot drag;
  // The strip's tab width: the tabs' pitch in the row is this and the gap.
  float width = WORKSPACE_TAB_WIDTH;
};

// The listeners are shared by the tabs of a frame, so that each tab's
// handlers hold them without copying them.
ui::Div render_workspace_tab(const WorkspaceTabInput& tab, const terminal_ui::DesktopTheme& theme,
                             const std::shared_ptr<const WorkspaceTabListeners>& listeners,
                             ui::UiWindow& window);

}  // namespace torvelane::terminal_chrome
