// The terminal window's own title bar, 42 px high, rebuilt every frame from
// plain values: the profile control with the account avatar, the workspace
// tab strip (tabs, the add control, a drop spacer and the notice dot), the
// caption region that moves the window, and the window buttons the window
// offers. However many tabs are open, the active one, the add control and
// some caption stay in the window: the tabs narrow, then scroll. Its only
// state is that scroll, which the window keeps under the tab list's id;
// what the user does goes to the listeners the window hands in, and the
// window buttons are control areas the framework runs itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_clients/account_client.hpp"
#include "native_ui/menu_row.hpp"
#include "terminal_chrome/tab_drag.hpp"
#include "terminal_chrome/workspace_tab.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_chrome {

inline constexpr float WORKSPACE_TITLE_BAR_HEIGHT = 42.0F;
inline constexpr float PROFILE_CONTROL_WIDTH = 56.0F;
inline constexpr float PROFILE_CONTROL_HEIGHT = 32.0F;
inline constexpr float PROFILE_AVATAR_SIZE = 26.0F;
inline constexpr float ADD_WORKSPACE_SIZE = 24.0F;
inline constexpr float NOTICE_DOT_SIZE = 7.0F;
inline constexpr std::string_view CREATE_WORKSPACE_TEXT = "Create workspace";

// One workspace tab as the strip shows it.
struct TitleBarTab {
  std::uint64_t workspace_id = 0;
  std::string label;
  std::uint8_t exchange = 0;
  ui::FocusHandle focus;
};

struct WorkspaceTitleBarInput {
  TabDragSnapshot drag;
  terminal_ui::DesktopTheme theme;
  std::vector<TitleBarTab> tabs;
  std::size_t active_tab = 0;
  // Presence shows the dot, whatever the text.
  std::optional<std::string> notice;
  // Without the market worker's session channel no workspace can open, so
  // the strip shows no tabs, no add control and no drop spacer.
  bool tabs_enabled = false;
  desktop_clients::AccountMenuLabels account;
  // What the platform window offers and how it stands.
  bool minimize_offered = true;
  bool maximize_offered = true;
  bool maximized = false;
};

// Each one may be empty; an empty one registers nothing.
struct WorkspaceTitleBarListeners {
  WorkspaceTabListeners tab;
  std::function<void(ui::UiWindow&)> new_workspace;
  native_ui::ClickHandler toggle_account_menu;
  // A pointer move of a tab drag anywhere in the window, with the bounds of
  // the row of tabs as the last frame laid it out (scrolled, its width the
  // inset and the tabs); and a drop of one on the tab list.
  std::function<void(const WorkspaceTabDrag&, ui::Point, ui::Bounds, ui::UiWindow&)> tab_drag_move;
  std::function<void(const WorkspaceTabDrag&, ui::UiWindow&)> tab_drop;
};

// The bar spans the window: the room for the tabs follows from its width.
ui::Div render_workspace_title_bar(const WorkspaceTitleBarInput& input,
                                   const WorkspaceTitleBarListeners& listeners, ui::UiWindow& window);

}  // namespace torvelane::terminal_chrome
