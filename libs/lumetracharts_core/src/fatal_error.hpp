// The one path by which the chart core stops the program: a broken internal
// invariant or an exhausted identity space. The message goes to stderr as it
// stands, then the process aborts.
#pragma once

#include <string_view>

namespace lumetracharts::core::detail {

[[noreturn]] void fatal_error(std::string_view message);

}  // namespace lumetracharts::core::detail
