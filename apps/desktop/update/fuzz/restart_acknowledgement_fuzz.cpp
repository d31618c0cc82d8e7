/*
 * Feeds arbitrary bytes to the acknowledgement judge as a line whose read succeeded, and traps
 * when it accepts anything but the expected text.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/restart_acknowledgement.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto judged = torvelane::update::judge_restart_acknowledgement(line, false);
  // Only the exact line is ever accepted.
  if (judged && line != torvelane::update::RESTART_ACKNOWLEDGEMENT_LINE)
    __builtin_trap();
  return 0;
}
