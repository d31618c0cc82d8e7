// The one path by which the kernels stop the program: an output that reached
// its start without a value, which only a broken kernel can cause.
#pragma once

#include <string_view>

namespace lumetracharts::indicators::detail {

[[noreturn]] void fatal_error(std::string_view message);

}  // namespace lumetracharts::indicators::detail
