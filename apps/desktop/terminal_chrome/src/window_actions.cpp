/*
 * Works out which tab index a step leads to, with no result when there is nowhere to go: selecting
 * wraps around the ends, moving stops at them.
 */
#include "terminal_chrome/window_actions.hpp"

namespace torvelane::terminal_chrome {

std::optional<std::size_t> tab_step_target(TabStep step, std::size_t active, std::size_t count) noexcept {
  switch (step) {
    case TabStep::SelectNext:
      if (active >= count)
        return std::nullopt;
      // With 3 tabs, next from 2 gives 0, while a move right from 2 gives nothing.
      return active + 1 == count ? 0 : active + 1;
    case TabStep::SelectPrevious:
      if (active >= count)
        return std::nullopt;
      return active == 0 ? count - 1 : active - 1;
    case TabStep::MoveLeft:
      if (active == 0 || active - 1 >= count)
        return std::nullopt;
      return active - 1;
    case TabStep::MoveRight:
      if (active >= count || active + 1 >= count)
        return std::nullopt;
      return active + 1;
  }
  return std::nullopt;
}

}  // namespace torvelane::terminal_chrome
