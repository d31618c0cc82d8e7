// What the tests of child-process lifetime look at: which processes of a
// group still run, and whether one process still does.
#pragma once

#include <sys/types.h>

#include <vector>

namespace torvelane::platform_runtime::testing {

// The processes of the group that still run; a zombie no longer does.
std::vector<pid_t> live_group_members(pid_t group);

// Gone, or a zombie that no longer runs.
bool process_ended(pid_t pid);

}  // namespace torvelane::platform_runtime::testing
