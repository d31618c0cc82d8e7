// The fixed texts a chart pane builds its status lines from: provider labels
// and keys, cadence short labels, the fixed-point price printer and the
// detail line under a chart notice. Pure functions of the UI thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace torvelane::workspace_surface {

// "Rithmic" / "Hyperliquid" and "rithmic" / "hyperliquid" by provider code.
std::string_view provider_label(std::uint8_t provider) noexcept;
std::string_view provider_key(std::uint8_t provider) noexcept;
// "100t", "1m", ... "1M" for cadence codes 0 to 14; "1m" for any other code.
std::string_view cadence_short_label(std::uint8_t cadence) noexcept;

// The mantissa at `scale` decimals (a scale above 18 is taken as 18), with a
// leading "-" for negative values: (12345, 2) is "123.45".
std::string format_scaled_decimal(std::int64_t value, std::uint32_t scale);

// The detail line under a notice title: the trimmed message, none when it is
// empty or repeats the title (ASCII case aside); at most 160 characters, with
// "…" after a longer one.
std::optional<std::string> chart_notice_detail(std::string_view message, std::string_view title);

}  // namespace torvelane::workspace_surface
