#include <cstddef>
#include <cstdint>
#include <string_view>

#include "workspace_persistence/chart_chrome_settings.hpp"

// Whatever a file holds, the settings read from it are valid ones, and
// writing them out reads back the same.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace torvelane::workspace_persistence;
  const std::uint32_t packed =
      parse_chart_chrome_settings(std::string_view(reinterpret_cast<const char*>(data), size));
  if ((packed & 0x00FEFEFE) != 0 || (packed >> 24) > 5)
    __builtin_trap();
  if (parse_chart_chrome_settings(format_chart_chrome_settings(packed)) != packed)
    __builtin_trap();
  return 0;
}
