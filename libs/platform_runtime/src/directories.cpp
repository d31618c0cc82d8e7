#include "platform_runtime/directories.hpp"

#include <cstdlib>
#include <optional>

namespace torvelane::platform_runtime {

namespace {

std::optional<std::filesystem::path> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    return std::nullopt;
  // Bytes go into the path unchanged: a name that is not valid UTF-8 stays
  // the directory the user has.
  std::filesystem::path path(value);
  if (!path.is_absolute())
    return std::nullopt;
  return path;
}

// XDG_DATA_HOME is used only when absolute, as the base directory rules ask;
// a relative or empty HOME is refused rather than resolved against the
// working directory.
foundation::Result<std::filesystem::path, LifecycleError> data_home() {
  if (auto xdg = absolute_variable("XDG_DATA_HOME"))
    return *std::move(xdg);
  if (auto home = absolute_variable("HOME"))
    return *home / ".local" / "share";
  return foundation::fail(LifecycleError::OwnershipInventoryInvalid);
}

foundation::Result<std::filesystem::path, LifecycleError> below_data_home(std::string_view relative) {
  auto base = data_home();
  if (!base)
    return foundation::fail(base.error());
  return *base / relative;
}

}  // namespace

foundation::Result<std::filesystem::path, LifecycleError> user_data_dir() {
  return below_data_home(USER_DATA_RELATIVE_DIR);
}

foundation::Result<std::filesystem::path, LifecycleError> install_dir() {
  return below_data_home(INSTALL_RELATIVE_DIR);
}

}  // namespace torvelane::platform_runtime
