// Named points between the destructive steps of the lifecycle commands. The
// process tests stop a launcher at one of them, as a crash or a power cut
// would, and check that the next run brings the install back to one
// consistent state. Checkpoints exist only in builds with tests, and act only
// in a program that installs an observer; the launcher program installs
// none, so nothing in its environment can stop it there.
#pragma once

#include <string_view>

namespace torvelane::launcher {

#ifdef TORVELANE_LIFECYCLE_CHECKPOINTS

using CheckpointObserver = void (*)(std::string_view name);

// Called at every checkpoint passed from then on; nullptr stops the calls.
// The launcher is single-threaded: set it before the command runs.
void set_checkpoint_observer(CheckpointObserver observer);

void lifecycle_checkpoint(std::string_view name);

#else

inline void lifecycle_checkpoint(std::string_view) {}

#endif

}  // namespace torvelane::launcher
