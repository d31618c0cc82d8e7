// How the terminal's start-up speaks and stops: one whole line on standard
// error, and an end of the process that runs no static destructors, because
// the account client's or the market worker's threads may still run.
#pragma once

#include <string>

namespace torvelane::desktop_shell::detail {

// `line` without its line feed; written and flushed in one piece.
void write_error_line(std::string line);

[[noreturn]] void end_process(int status);

}  // namespace torvelane::desktop_shell::detail
