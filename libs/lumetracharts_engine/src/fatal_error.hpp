// The one path by which the chart engine stops the program: a broken internal
// invariant. The message goes to stderr as it stands, then the process aborts.
#pragma once

#include <string_view>

namespace lumetracharts::engine::detail {

[[noreturn]] void fatal_error(std::string_view message);

}  // namespace lumetracharts::engine::detail
