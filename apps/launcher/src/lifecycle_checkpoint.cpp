/*
 * Passes named lifecycle steps to one replaceable observer when TORVELANE_LIFECYCLE_CHECKPOINTS is
 * defined; until an observer is set, a checkpoint does nothing.
 */
#include "launcher_commands/lifecycle_checkpoint.hpp"

#ifdef TORVELANE_LIFECYCLE_CHECKPOINTS

namespace torvelane::launcher {

namespace {

CheckpointObserver installed_observer = nullptr;

}  // namespace

void set_checkpoint_observer(CheckpointObserver observer) {
  installed_observer = observer;
}

void lifecycle_checkpoint(std::string_view name) {
  if (installed_observer != nullptr)
    installed_observer(name);
}

}  // namespace torvelane::launcher

#endif
