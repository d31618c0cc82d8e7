#include "launcher_commands/launcher_failure.hpp"

namespace torvelane::launcher {

std::string_view message(LauncherError error) {
  switch (error) {
    case LauncherError::NoActiveRelease:
      return "no verified Torvelane release is active";
    case LauncherError::DesktopStartFailed:
      return "active Torvelane process could not be started";
    case LauncherError::VersionedLauncherMetadataUnavailable:
      return "versioned launcher metadata is unavailable";
    case LauncherError::VersionedLauncherNotRegular:
      return "versioned launcher is not a regular file";
    case LauncherError::StableLauncherMetadataUnavailable:
      return "stable launcher metadata is unavailable";
    case LauncherError::NativeOperationFailed:
      return "native Torvelane lifecycle operation failed";
    case LauncherError::PartialResetFailed:
      return "release partial artifact could not be reset";
  }
  return "native Torvelane lifecycle operation failed";
}

namespace {

// Free, so that each cause finds its own message by argument lookup.
template <typename Error>
std::string_view text_of(Error error) {
  return message(error);
}

}  // namespace

std::string_view LauncherFailure::message() const {
  return std::visit([](auto error) { return text_of(error); }, cause_);
}

}  // namespace torvelane::launcher
