// What the terminal says when the view's indicator operations refuse: their
// error is one byte, a kind code (0 to 10) the chart engine refused, or
// UNKNOWN_INDICATOR when no market data is installed yet.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvelane::chart_integration {

// The name a kind is shown under; empty for a code that names no kind.
std::string_view indicator_display_name(std::uint8_t code) noexcept;

// The text of an error of add_indicator or restore_indicators; none for a
// value that is not one (11 to 254, INDICATORS_RESTORED among them).
std::optional<std::string> indicator_error_text(std::uint8_t error);

}  // namespace torvelane::chart_integration
