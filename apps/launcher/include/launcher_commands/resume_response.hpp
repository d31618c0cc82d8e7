// The check of a 206 answer to a resumed artifact download: its first
// Content-Range must be exactly "bytes {offset}-{size - 1}/{size}", so a
// server that sends another part of the file is never appended to it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "launcher_commands/launcher_failure.hpp"

namespace torvelane::launcher {

// Header names compare without regard to case; the value byte for byte.
LauncherResult<void> check_resume_response(const std::vector<std::pair<std::string, std::string>>& headers,
                                           std::uint64_t offset, std::uint64_t size);

}  // namespace torvelane::launcher
