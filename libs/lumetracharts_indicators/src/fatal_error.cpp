/*
 * Writes the message to stderr, flushes it and aborts, so control never returns to the caller.
 */
#include "fatal_error.hpp"

#include <cstdio>
#include <cstdlib>

namespace lumetracharts::indicators::detail {

void fatal_error(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace lumetracharts::indicators::detail
