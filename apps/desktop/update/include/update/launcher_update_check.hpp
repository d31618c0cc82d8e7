// The update-check document the launcher prints for "--check-update", as the
// terminal reads it: one strict JSON record of six fields (or the six values
// as an array in field order), accepted only when it was written for this
// very build.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.hpp"

namespace torvelane::update {

// The build's own version text; the launcher of the same release reports it
// as the installed version.
inline constexpr std::string_view TERMINAL_VERSION = "0.2.2";
inline constexpr std::uint32_t LAUNCHER_UPDATE_CHECK_SCHEMA_VERSION = 2;
inline constexpr std::size_t UPDATE_CHECK_MAX_DOCUMENT_BYTES = 16'384;
inline constexpr std::size_t LATEST_VERSION_MAX_BYTES = 64;

struct LauncherUpdateCheck {
  std::uint32_t schema_version = 0;
  std::uint64_t current_generation = 0;
  std::uint64_t latest_generation = 0;
  std::string current_version;
  std::string latest_version;
  bool update_available = false;
  friend bool operator==(const LauncherUpdateCheck&, const LauncherUpdateCheck&) = default;
};

enum class UpdateCheckDocumentError : std::uint8_t { Invalid };
std::string_view message(UpdateCheckDocumentError error);

// The whole output: one JSON value with nothing but JSON white space around
// it; exactly the six keys, each once, or the six-value array.
foundation::Result<LauncherUpdateCheck, UpdateCheckDocumentError> read_launcher_update_check(
    std::string_view output);

// Whether the document belongs to a build of this version and generation and
// agrees with itself about an update being available.
bool is_update_check_for_build(const LauncherUpdateCheck& check, std::uint64_t install_generation,
                               std::string_view version);

}  // namespace torvelane::update
