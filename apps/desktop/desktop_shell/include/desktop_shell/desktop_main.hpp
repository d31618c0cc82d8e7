// The body of the terminal process. In this order: the readiness mode when
// the first argument asks for it (it always ends the process); the mode
// arguments judged, a rejected command line ending the process with status 2
// before any file, thread or session exists; the launcher promotion, only
// without arguments; the account client and its signed-in gate, which runs
// the onboarding window instead of the terminal; the desktop runtime start;
// the terminal application until its loop ends. Main thread only.
#pragma once

#include <string_view>

namespace torvelane::desktop_shell {

inline constexpr std::string_view ACCOUNT_CLIENT_FAILED_PREFIX = "Torvelane account client could not start: ";
inline constexpr std::string_view MARKET_WORKER_FAILED_PREFIX = "Torvelane market worker could not start: ";
inline constexpr int RUNTIME_FAILURE_STATUS = 1;

// The process's exit status: 0 for every normal end, 1 for a failed
// readiness probe or a start that failed. Statuses 2 (a rejected command
// line) and 101 (a failed self-test) end the process inside.
int desktop_main();

}  // namespace torvelane::desktop_shell
