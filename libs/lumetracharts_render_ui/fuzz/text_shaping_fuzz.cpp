// Arbitrary family lists and texts (split at the first zero byte) measured
// through shape_and_measure_text: no crash, and metrics that are numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "lumetracharts_render_ui/text_shaping.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static torvelane::ui::TextSystem text_system;
  if (size < 4) {
    return 0;
  }
  // The first byte picks a size (0 and a negative size included), the
  // second a weight, the third the style.
  const float sizes[] = {11.0F, 0.0F, -3.0F, 64.0F, 0.5F, 13.75F};
  const float font_size = sizes[data[0] % 6];
  const auto weight = static_cast<std::uint16_t>(data[1] * 4);
  const bool italic = (data[2] & 1) != 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
  const std::size_t split = rest.find('\0');
  const std::string_view family =
      split == std::string_view::npos ? std::string_view() : rest.substr(0, split);
  const std::string_view text = split == std::string_view::npos ? rest : rest.substr(split + 1);
  const auto metrics =
      lumetracharts::render_ui::shape_and_measure_text(text_system, text, family, font_size, weight, italic);
  if (std::isnan(metrics.width) || std::isnan(metrics.ascent) || std::isnan(metrics.descent)) {
    __builtin_trap();
  }
  return 0;
}
