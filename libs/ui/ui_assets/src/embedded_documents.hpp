// The SVG documents compiled into the program, sorted by asset path.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace torvelane::ui_assets::detail {

struct EmbeddedDocument {
  std::string_view path;
  std::span<const unsigned char> bytes;
};

std::span<const EmbeddedDocument> embedded_documents();

}  // namespace torvelane::ui_assets::detail
