// Tooltips for the terminal window's controls: the control goes into a new
// identified container that shows the text in the palette's tooltip box once
// the pointer has rested on it for 400 ms, and hides it when the pointer
// leaves or presses it. The container and its builder are rebuilt on every
// render, and a shown tooltip takes the text of the latest one.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "native_ui/control.hpp"
#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::desktop_chrome {

// The number part of every tooltip container's element id.
inline constexpr std::uint64_t TOOLTIP_CONTAINER_NUMBER = std::numeric_limits<std::uint64_t>::max();

ui::AnyElement with_tooltip_stateful(native_ui::Control control, std::string_view name, std::string text,
                                     const terminal_ui::DesktopTheme& theme);
ui::AnyElement with_tooltip_stateful_str(native_ui::Control control, std::string_view name,
                                         std::string_view text, const terminal_ui::DesktopTheme& theme);
// A div that is already interactive and has an id of its own.
ui::AnyElement with_tooltip_div_str(ui::Div control, std::string_view name, std::string_view text,
                                    const terminal_ui::DesktopTheme& theme);
// A plain div without an id; also with an owned text made at run time.
ui::AnyElement with_tooltip_div(ui::Div control, std::string_view name, std::string_view text,
                                const terminal_ui::DesktopTheme& theme);
ui::AnyElement with_tooltip_div(ui::Div control, std::string_view name, std::string text,
                                const terminal_ui::DesktopTheme& theme);

}  // namespace torvelane::desktop_chrome
