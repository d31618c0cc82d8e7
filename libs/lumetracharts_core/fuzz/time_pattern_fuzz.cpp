// Date patterns come from the chart options a host sends; any bytes must
// format without reading out of bounds, for times across the whole i64 range.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lumetracharts_core/time_formatter.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumetracharts::core;
  static const MonthNames months = default_month_names();
  std::int64_t time = 0;
  if (size >= sizeof time) {
    std::memcpy(&time, data, sizeof time);
    data += sizeof time;
    size -= sizeof time;
  }
  const std::string_view pattern(reinterpret_cast<const char*>(data), size);
  (void)format_time(time, pattern, months);
  (void)format_crosshair_time(time, true, true, pattern, months);
  return 0;
}
