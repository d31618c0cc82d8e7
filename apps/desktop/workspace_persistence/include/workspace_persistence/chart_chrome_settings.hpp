// The chart chrome settings: three indicator toggles of the price-axis menu
// and the chart type, packed into one unsigned 32-bit value (name labels in
// byte 0, value labels in byte 1, price lines in byte 2, the chart type code
// in byte 3), kept in the text file desktop/chart-chrome of the user's data
// directory. Reading never fails: whatever cannot be read keeps its default,
// and it first clears the temporaries that killed writes left. Each write,
// from any thread or process, goes through a temporary of its own
// (chart-chrome.tmp and six random characters), flushed and renamed into
// place, so the file always holds one whole text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.hpp"

namespace torvelane::workspace_persistence {

// Every toggle on, candles.
inline constexpr std::uint32_t DEFAULT_CHART_CHROME_SETTINGS = 0x00010101;
inline constexpr std::string_view CHART_CHROME_DIRECTORY = "desktop";
inline constexpr std::string_view CHART_CHROME_FILE = "chart-chrome";
// The temporaries' name before their random part.
inline constexpr std::string_view CHART_CHROME_TEMPORARY_FILE = "chart-chrome.tmp";
// The file the program writes is under a hundred bytes; a larger one is not read.
inline constexpr std::size_t CHART_CHROME_MAX_BYTES = 65'536;

// The settings the lines of `text` give, starting from the defaults.
std::uint32_t parse_chart_chrome_settings(std::string_view text);

// The four lines the program writes, each ending with a line feed.
std::string format_chart_chrome_settings(std::uint32_t packed);

std::uint32_t read_chart_chrome_settings();

enum class ChartChromeWriteError : std::uint8_t {
  DirectoryUnavailable,
  DirectoryNotCreated,
  NotWritten,
  // Something other than a file holds the settings file's name.
  NotReplaced,
  NotPublished,
};

// "desktop chart chrome directory is unavailable", ...
std::string_view message(ChartChromeWriteError error);

foundation::Result<void, ChartChromeWriteError> write_chart_chrome_file(std::uint32_t packed);

}  // namespace torvelane::workspace_persistence
