/*
 * Turns the process's command line into one desktop mode. The words after the program name are
 * read first, then judged mainly by the first of them. A refusal comes back as the line to show,
 * and neither printing nor ending the process happens here, so the caller decides on both.
 */
#include "desktop_shell/desktop_mode.hpp"

#include <fstream>
#include <iterator>

#include "native_ui/text_offsets.hpp"

namespace torvelane::desktop_shell {

namespace {

struct WindowOption {
  std::string_view option;
  DesktopMode mode;
  std::string_view usage;
};

constexpr WindowOption WINDOW_OPTIONS[] = {
    {WORKSPACE_TABS_OPTION, DesktopMode::RestoredWorkspace, WORKSPACE_TABS_USAGE},
    {MULTI_CHART_OPTION, DesktopMode::MultiChart, MULTI_CHART_USAGE},
    {RITHMIC_TEST_OPTION, DesktopMode::RithmicTest, RITHMIC_TEST_USAGE},
};

}  // namespace

foundation::Result<DesktopModeChoice, ArgumentRejection> choose_desktop_mode(
    std::span<const std::string> arguments) {
  if (arguments.empty())
    return DesktopModeChoice{};
  const std::string& first = arguments.front();
  for (const WindowOption& option : WINDOW_OPTIONS) {
    if (first != option.option)
      continue;
    // The count includes the option itself, so 1 means nothing follows it. A window option with
    // any further word is refused with its own usage line.
    if (arguments.size() != 1)
      return foundation::fail(ArgumentRejection{std::string(option.usage)});
    return DesktopModeChoice{option.mode, {}};
  }
  // The empty case has already returned, so there is a first word to skip. The self-test modes get
  // the rest unjudged.
  const auto rest = arguments.subspan(1);
  if (first == DESKTOP_CONFORMANCE_OPTION)
    return DesktopModeChoice{DesktopMode::DesktopConformance, {rest.begin(), rest.end()}};
  if (first == DESKTOP_ENDURANCE_OPTION)
    return DesktopModeChoice{DesktopMode::DesktopEndurance, {rest.begin(), rest.end()}};
  // The argument may be any bytes; the line that shows it is always text.
  return foundation::fail(
      ArgumentRejection{std::string(UNSUPPORTED_ARGUMENT_PREFIX) + native_ui::to_valid_utf8(first)});
}

std::vector<std::string> process_arguments() {
  // The kernel's copy of the argument vector: each argument ends with a zero byte.
  std::ifstream file("/proc/self/cmdline", std::ios::binary);
  // If the file cannot be opened this is empty, and the result equals a start without arguments.
  const std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t start = 0;
  bool program = true;
  // For the bytes "app\0--x\0\0" the first pass drops "app", the second keeps "--x" and the third
  // keeps an empty argument.
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos)
      end = all.size();
    if (!program)
      arguments.emplace_back(all, start, end - start);
    program = false;
    start = end + 1;
  }
  return arguments;
}

}  // namespace torvelane::desktop_shell
