/*
 * Writes a diagnostic to standard error, and ends the process after flushing the C++ streams into
 * the C ones, then those.
 */
#include "process_end.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace torvelane::desktop_shell::detail {

void write_error_line(std::string line) {
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

void end_process(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace torvelane::desktop_shell::detail
