/*
 * Feeds arbitrary bytes to the update-check reader and passes each record it accepts to the build
 * check, looking for crashes rather than wrong answers.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/launcher_update_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view output(reinterpret_cast<const char*>(data), size);
  auto check = torvelane::update::read_launcher_update_check(output);
  if (check)
    (void)torvelane::update::is_update_check_for_build(*check, 23, torvelane::update::TERMINAL_VERSION);
  return 0;
}
