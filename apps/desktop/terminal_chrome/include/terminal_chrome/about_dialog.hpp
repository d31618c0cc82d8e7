// The About dialog, the topmost overlay of the terminal window: the product,
// its version, the system the update client reports and the update
// client's status with the one action that fits it ("Update now" for a
// verified update, "Retry" after a failure). It reads the window's update
// link every frame and keeps nothing of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "terminal_ui/desktop_theme.hpp"
#include "ui_framework/color.hpp"
#include "ui_framework/ui_window.hpp"
#include "workspace_tabs/update_client_link.hpp"

namespace torvelane::terminal_chrome {

inline constexpr std::string_view TERMINAL_VERSION = "0.2.2";
inline constexpr float ABOUT_CARD_WIDTH = 420.0F;
inline constexpr float ABOUT_SCRIM_ALPHA = 0.72F;
// This build's system name while no update client reports one.
inline constexpr std::string_view ABOUT_DEFAULT_SYSTEM = "linux";
inline constexpr std::string_view UPDATE_UNAVAILABLE_TEXT = "Update checking is unavailable in this session.";

enum class UpdateAction : std::uint8_t { UpdateAndRestart, CheckAgain };
enum class UpdateStatusTone : std::uint8_t { Faint, Up, Danger };

struct AboutUpdateLine {
  std::string text;
  UpdateStatusTone tone = UpdateStatusTone::Faint;
  std::optional<UpdateAction> action;
};

// The status line and action of the window's update link; none: no update
// client in this run.
AboutUpdateLine about_update_line(const std::optional<workspace_tabs::UpdateClientLink>& update);
std::string_view about_system_name(const std::optional<workspace_tabs::UpdateClientLink>& update);
// "Update now" or "Retry".
std::string_view update_action_label(UpdateAction action) noexcept;

struct AboutDialogListeners {
  // A press on the dimmed area outside the card.
  std::function<void(ui::UiWindow&)> dismiss;
  std::function<void(ui::UiWindow&)> close;
  std::function<void(UpdateAction, ui::UiWindow&)> update_action;
};

ui::AnyElement render_about_dialog(const std::optional<workspace_tabs::UpdateClientLink>& update,
                                   const terminal_ui::DesktopTheme& theme,
                                   const AboutDialogListeners& listeners);

}  // namespace torvelane::terminal_chrome
