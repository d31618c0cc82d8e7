/*
 * Feeds arbitrary bytes to the readiness report reader and checks each report it accepts against a
 * candidate built from that report's own identity and generation.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher_commands/readiness_probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The input has no terminating zero, so the length alone bounds it.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto report = torvelane::platform_runtime::read_desktop_readiness_report_document(text)) {
    const torvelane::platform_runtime::ActiveRelease candidate =
        torvelane::platform_runtime::ActiveRelease::of(report->release_identity, report->install_generation);
    (void)torvelane::launcher::readiness_report_accepts(*report, candidate);
  }
  return 0;
}
