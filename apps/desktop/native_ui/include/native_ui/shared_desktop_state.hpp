// The small record the desktop shell shares between the terminal window's
// root view, its application callbacks and its quit sequence: two lists and
// the flag that makes the quit sequence run once. Reference-counted cells of
// the UI thread, freed with their last holder; never sent to another thread.
#pragma once

#include <memory>
#include <utility>
#include <vector>

namespace torvelane::native_ui {

template <typename Retirement, typename Surface>
struct SharedDesktopState {
  std::shared_ptr<std::vector<Retirement>> pending_retirements;
  std::shared_ptr<std::vector<Surface>> surfaces;
  std::shared_ptr<bool> shutdown_started;

  // What the quit sequence retires: the whole list, leaving it empty.
  std::vector<Surface> take_surfaces() const { return std::exchange(*surfaces, {}); }
  // True for the first caller only; a second quit finds the flag set.
  bool begin_shutdown() const { return !std::exchange(*shutdown_started, true); }
};

template <typename Retirement, typename Surface>
SharedDesktopState<Retirement, Surface> new_shared_desktop_state() {
  return {std::make_shared<std::vector<Retirement>>(), std::make_shared<std::vector<Surface>>(),
          std::make_shared<bool>(false)};
}

}  // namespace torvelane::native_ui
