// The view a hovered element shows as its tooltip: the text in a small
// bordered box in the desktop palette's colours, shifted half a rem right of
// and below where the framework anchors it. Built afresh for every frame
// the tooltip shows in, from that frame's text, and never updated.
#pragma once

#include <string>

#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::native_ui {

struct TooltipView {
  std::string text;
  terminal_ui::DesktopTheme theme;

  ui::AnyElement render(ui::UiWindow& window, ui::EntityContext<TooltipView>& cx);
};

ui::AnyView build_tooltip_view(std::string text, const terminal_ui::DesktopTheme& theme,
                               ui::UiWindow& window);

}  // namespace torvelane::native_ui
