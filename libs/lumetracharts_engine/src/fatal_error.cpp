/*
 * Prints the message by its length, since a string_view need not end in a null byte, then aborts.
 */
#include "fatal_error.hpp"

#include <cstdio>
#include <cstdlib>

namespace lumetracharts::engine::detail {

void fatal_error(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace lumetracharts::engine::detail
