// The mode of a terminal start, chosen from the command line before any other
// work: the first argument after the program path must equal one of the
// option texts byte for byte. The three window options take no further
// argument; the two self-test options pass theirs on to the self-test, which
// judges them itself. A rejected command line becomes the one line the
// program prints before it ends with status 2.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"

namespace torvelane::desktop_shell {

inline constexpr std::string_view WORKSPACE_TABS_OPTION = "--workspace-tabs";
inline constexpr std::string_view MULTI_CHART_OPTION = "--multi-chart";
inline constexpr std::string_view RITHMIC_TEST_OPTION = "--rithmic-test";
inline constexpr std::string_view DESKTOP_CONFORMANCE_OPTION = "--desktop-conformance";
inline constexpr std::string_view DESKTOP_ENDURANCE_OPTION = "--desktop-endurance";
inline constexpr std::string_view WORKSPACE_TABS_USAGE = "usage: torvelane_desktop --workspace-tabs";
inline constexpr std::string_view MULTI_CHART_USAGE = "usage: torvelane_desktop --multi-chart";
inline constexpr std::string_view RITHMIC_TEST_USAGE = "usage: torvelane_desktop --rithmic-test";
inline constexpr std::string_view UNSUPPORTED_ARGUMENT_PREFIX = "unsupported argument: ";
inline constexpr int ARGUMENT_ERROR_STATUS = 2;

enum class DesktopMode : std::uint8_t {
  RestoredWorkspace,
  MultiChart,
  RithmicTest,
  DesktopConformance,
  DesktopEndurance
};

struct DesktopModeChoice {
  DesktopMode mode = DesktopMode::RestoredWorkspace;
  // What follows a self-test option, as given; empty for the window modes.
  std::vector<std::string> self_test_arguments;
};

struct ArgumentRejection {
  // The whole line without its line feed: a usage line, or
  // "unsupported argument: " with the argument as valid UTF-8.
  std::string line;
};

// `arguments` are those after the program path, as the operating system gave
// them (bytes, no encoding promised).
foundation::Result<DesktopModeChoice, ArgumentRejection> choose_desktop_mode(
    std::span<const std::string> arguments);

// This process's arguments after the program path, as bytes.
std::vector<std::string> process_arguments();

}  // namespace torvelane::desktop_shell
