/*
 * Keeps four chart display settings, three on/off toggles and the chart type, in a small key=value
 * text file and hands them around packed into one 32-bit value. Reading goes from the data
 * directory through a bounded file read and a UTF-8 check to the parser, and a failure on that way
 * gives the default settings. Writing formats the packed value, creates the directory and replaces
 * the file through a temporary, with each failed stage mapped to its own error. The parser and the
 * formatter must agree on the key texts and on the byte each setting occupies.
 */
#include "workspace_persistence/chart_chrome_settings.hpp"

#include <filesystem>
#include <system_error>

#include "chart_integration/chart_type.hpp"
#include "foundation/json/write.hpp"
#include "market_engine/text_rules.hpp"
#include "platform_runtime/directories.hpp"
#include "platform_runtime/private_directory.hpp"
#include "platform_runtime/whole_file.hpp"

namespace torvelane::workspace_persistence {

namespace {

using chart_integration::ChartType;

// Each key includes its equals sign and must start the line. None is a prefix of another, so the
// order of the tests in the parser does not matter.
constexpr std::string_view NAME_LABELS = "indicator_name_labels=";
constexpr std::string_view VALUE_LABELS = "indicator_value_labels=";
// Read but never written: the formatter puts out the two specific label keys instead.
constexpr std::string_view BOTH_LABELS = "indicator_labels=";
constexpr std::string_view PRICE_LINES = "indicator_price_lines=";
constexpr std::string_view CHART_TYPE = "chart_type=";

// Only a value that is exactly 0 once trimmed turns a toggle off.
std::uint32_t flag(std::string_view value) {
  // " 0 " gives 0, while "00", "false" and an empty value all give 1.
  return market_engine::trim_unicode_white_space(value) == "0" ? 0 : 1;
}

// Only builds the path. The writer creates the directory itself, and the reader does without.
foundation::Result<std::filesystem::path, ChartChromeWriteError> chrome_directory() {
  auto data = platform_runtime::user_data_dir();
  if (!data)
    return foundation::fail(ChartChromeWriteError::DirectoryUnavailable);
  return *data / CHART_CHROME_DIRECTORY;
}

}  // namespace

// Starts from the defaults and lets each recognised line overwrite its setting, so unknown lines
// are ignored, missing keys keep their default and the last of a repeated key wins.
std::uint32_t parse_chart_chrome_settings(std::string_view text) {
  std::uint32_t name_labels = 1;
  std::uint32_t value_labels = 1;
  std::uint32_t price_lines = 1;
  std::uint32_t chart_type = 0;
  // A specific label key wins over indicator_labels wherever they stand.
  bool name_explicit = false;
  bool value_explicit = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its line feed; clearing the text ends the loop. A carriage return is
    // stripped only in front of a line feed.
    if (end == std::string_view::npos) {
      text = {};
    } else {
      text.remove_prefix(end + 1);
      if (line.ends_with('\r'))
        line.remove_suffix(1);
    }
    if (line.starts_with(NAME_LABELS)) {
      name_labels = flag(line.substr(NAME_LABELS.size()));
      name_explicit = true;
    } else if (line.starts_with(VALUE_LABELS)) {
      value_labels = flag(line.substr(VALUE_LABELS.size()));
      value_explicit = true;
    } else if (line.starts_with(BOTH_LABELS)) {
      const std::uint32_t both = flag(line.substr(BOTH_LABELS.size()));
      // With indicator_name_labels=1 and indicator_labels=0, in either order, the name labels stay
      // 1 and the value labels become 0.
      if (!name_explicit)
        name_labels = both;
      if (!value_explicit)
        value_labels = both;
    } else if (line.starts_with(PRICE_LINES)) {
      price_lines = flag(line.substr(PRICE_LINES.size()));
    } else if (line.starts_with(CHART_TYPE)) {
      const std::uint8_t code = chart_integration::parse_chart_type(line.substr(CHART_TYPE.size()));
      // An unknown keyword leaves the type as it was, be it the default or an earlier valid
      // line's.
      if (code != chart_integration::CHART_TYPE_UNKNOWN)
        chart_type = code;
    }
  }
  // One byte per setting, lowest first: name labels, value labels, price lines, chart type. With
  // nothing recognised this is 0x00010101.
  return name_labels | value_labels << 8 | price_lines << 16 | chart_type << 24;
}

std::string format_chart_chrome_settings(std::uint32_t packed) {
  // Looks at the lowest bit of the byte only, so a byte of 2 is written as "0".
  const auto bit = [packed](int byte) { return ((packed >> (8 * byte)) & 1) != 0 ? "1" : "0"; };
  // Codes past the six types never come from the program; they keep the default.
  const ChartType type = chart_integration::chart_type_from_code(static_cast<std::uint8_t>(packed >> 24))
                             .value_or(ChartType::Candles);
  std::string text;
  // The fixed parts take 85 bytes, which leaves room for a keyword of up to 11 without a second
  // allocation.
  text.reserve(96);
  text.append(NAME_LABELS).append(bit(0)).append("\n");
  text.append(VALUE_LABELS).append(bit(1)).append("\n");
  text.append(PRICE_LINES).append(bit(2)).append("\n");
  text.append(CHART_TYPE).append(chart_integration::chart_type_keyword(type)).append("\n");
  return text;
}

std::uint32_t read_chart_chrome_settings() {
  auto directory = chrome_directory();
  if (!directory)
    return DEFAULT_CHART_CHROME_SETTINGS;
  // Read once at start, when the writes a kill interrupted can be cleared.
  platform_runtime::remove_stale_temporaries(*directory, CHART_CHROME_TEMPORARY_FILE);
  auto text = platform_runtime::read_whole_file(*directory / CHART_CHROME_FILE, CHART_CHROME_MAX_BYTES);
  if (!text || !foundation::json::is_valid_utf8(*text))
    return DEFAULT_CHART_CHROME_SETTINGS;
  return parse_chart_chrome_settings(*text);
}

std::string_view message(ChartChromeWriteError error) {
  switch (error) {
    case ChartChromeWriteError::DirectoryUnavailable:
      return "desktop chart chrome directory is unavailable";
    case ChartChromeWriteError::DirectoryNotCreated:
      return "desktop chart chrome directory could not be created";
    case ChartChromeWriteError::NotWritten:
      return "desktop chart chrome could not be written";
    case ChartChromeWriteError::NotReplaced:
      return "desktop chart chrome could not be replaced";
    case ChartChromeWriteError::NotPublished:
      return "desktop chart chrome could not be published";
  }
  // Reached only by a value outside the enumeration. The switch has no default label, so a
  // compiler can warn when a new error lacks its text.
  return "desktop chart chrome could not be written";
}

foundation::Result<void, ChartChromeWriteError> write_chart_chrome_file(std::uint32_t packed) {
  auto directory = chrome_directory();
  if (!directory)
    return foundation::fail(directory.error());
  // A true result means failure here, the reverse of the Result tests around it.
  if (platform_runtime::create_private_directories(*directory))
    return foundation::fail(ChartChromeWriteError::DirectoryNotCreated);
  auto replaced = platform_runtime::replace_file(*directory / CHART_CHROME_FILE, CHART_CHROME_TEMPORARY_FILE,
                                                 format_chart_chrome_settings(packed));
  if (replaced)
    return {};
  const platform_runtime::FileReplaceError& failure = replaced.error();
  if (failure.stage == platform_runtime::FileReplaceStage::WriteTemporary)
    return foundation::fail(ChartChromeWriteError::NotWritten);
  // These two codes mean that a directory stands where the file should go; other failures past the
  // temporary's writing count as not published.
  if (failure.code == std::errc::is_a_directory || failure.code == std::errc::directory_not_empty)
    return foundation::fail(ChartChromeWriteError::NotReplaced);
  return foundation::fail(ChartChromeWriteError::NotPublished);
}

}  // namespace torvelane::workspace_persistence
