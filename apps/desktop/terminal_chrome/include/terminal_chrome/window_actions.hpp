// The terminal window's thirteen actions, as plain data-free types named
// "torvelane::<Type>", and the index arithmetic of the four tab actions. The
// window's root view answers them; the program's start registers them by
// name and binds them to keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_chrome {

struct NewWorkspace : ui::ActionBase<NewWorkspace> {
  static constexpr std::string_view NAME = "torvelane::NewWorkspace";
};
struct CloseWorkspace : ui::ActionBase<CloseWorkspace> {
  static constexpr std::string_view NAME = "torvelane::CloseWorkspace";
};
struct SelectNextWorkspace : ui::ActionBase<SelectNextWorkspace> {
  static constexpr std::string_view NAME = "torvelane::SelectNextWorkspace";
};
struct SelectPreviousWorkspace : ui::ActionBase<SelectPreviousWorkspace> {
  static constexpr std::string_view NAME = "torvelane::SelectPreviousWorkspace";
};
struct MoveWorkspaceLeft : ui::ActionBase<MoveWorkspaceLeft> {
  static constexpr std::string_view NAME = "torvelane::MoveWorkspaceLeft";
};
struct MoveWorkspaceRight : ui::ActionBase<MoveWorkspaceRight> {
  static constexpr std::string_view NAME = "torvelane::MoveWorkspaceRight";
};
struct SplitPaneHorizontal : ui::ActionBase<SplitPaneHorizontal> {
  static constexpr std::string_view NAME = "torvelane::SplitPaneHorizontal";
};
struct SplitPaneVertical : ui::ActionBase<SplitPaneVertical> {
  static constexpr std::string_view NAME = "torvelane::SplitPaneVertical";
};
struct ClosePane : ui::ActionBase<ClosePane> {
  static constexpr std::string_view NAME = "torvelane::ClosePane";
};
struct ToggleFullscreen : ui::ActionBase<ToggleFullscreen> {
  static constexpr std::string_view NAME = "torvelane::ToggleFullscreen";
};
struct MinimizeWindow : ui::ActionBase<MinimizeWindow> {
  static constexpr std::string_view NAME = "torvelane::MinimizeWindow";
};
struct ZoomWindow : ui::ActionBase<ZoomWindow> {
  static constexpr std::string_view NAME = "torvelane::ZoomWindow";
};
struct CloseWindow : ui::ActionBase<CloseWindow> {
  static constexpr std::string_view NAME = "torvelane::CloseWindow";
};

enum class TabStep : std::uint8_t { SelectNext, SelectPrevious, MoveLeft, MoveRight };

// The tab index a tab action goes to with `count` tabs and the active index
// `active`; none when it does nothing. Selection wraps around at both ends,
// a move never does.
std::optional<std::size_t> tab_step_target(TabStep step, std::size_t active, std::size_t count) noexcept;

}  // namespace torvelane::terminal_chrome
