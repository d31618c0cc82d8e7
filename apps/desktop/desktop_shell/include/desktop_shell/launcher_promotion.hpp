// At a start without arguments the terminal asks the launcher beside its own
// program file to promote the stable launcher copy: started detached, in a
// session of its own, with its standard streams on the null device, and
// never waited for. A missing launcher is no failure; any other failure only
// defers the promotion and never stops the start-up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "foundation/result.hpp"

namespace torvelane::desktop_shell {

inline constexpr std::string_view LAUNCHER_PROGRAM_NAME = "torvelane_launcher";
inline constexpr std::string_view PROMOTE_STABLE_LAUNCHER_OPTION = "--promote-stable-launcher";
inline constexpr std::string_view LAUNCHER_PROMOTION_DEFERRED_PREFIX =
    "Torvelane launcher promotion deferred: ";

enum class LauncherPromotionError : std::uint8_t {
  ExecutableUnavailable,
  DirectoryUnavailable,
  MetadataUnavailable,
  LauncherInvalid,
  NotScheduled,
};
// "desktop executable path is unavailable", "desktop release directory is
// unavailable", "versioned launcher metadata is unavailable", "versioned
// launcher is invalid", "versioned launcher promotion could not be scheduled".
std::string_view message(LauncherPromotionError error);

enum class LauncherPromotion : std::uint8_t { Scheduled, NoLauncher };

// `executable` is the running program's own file; none when unknown. The
// launcher is judged by its own entry (a link is not followed): only a
// regular file is started.
foundation::Result<LauncherPromotion, LauncherPromotionError> schedule_launcher_promotion(
    const std::optional<std::filesystem::path>& executable);

// The same for this process, printing a failure as one deferral line.
void promote_stable_launcher();

}  // namespace torvelane::desktop_shell
