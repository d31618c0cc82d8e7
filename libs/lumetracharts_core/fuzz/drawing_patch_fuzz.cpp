// Drawing style patches arrive as text from the chart view and from persisted
// chart state; any bytes must read or fail cleanly, and every style a patch
// can produce must survive its style object being read back over the default.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lumetracharts_core/drawing_patch.hpp"
#include "lumetracharts_core/drawing_style.hpp"

#include "foundation/json/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumetracharts::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto patch = parse_drawing_patch(text);
  if (!patch) {
    (void)patch.error().display();
    return 0;
  }
  const auto kind = static_cast<DrawingKind>(size % 8);
  DrawingStyle style = default_drawing_style(kind);
  apply_drawing_patch(style, std::move(*patch));

  const std::string written = torvelane::foundation::json::to_compact(drawing_style_object(style));
  auto reread = parse_drawing_patch(written);
  if (!reread)
    std::abort();
  DrawingStyle restored = default_drawing_style(kind);
  apply_drawing_patch(restored, std::move(*reread));
  if (!(restored == style))
    std::abort();
  return 0;
}
