#include "platform_runtime/private_directory.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace torvelane::platform_runtime {

namespace {

std::error_code errno_code() {
  return {errno, std::generic_category()};
}

bool names_a_directory(const std::filesystem::path& path) {
  struct stat meta {};
  return ::stat(path.c_str(), &meta) == 0 && S_ISDIR(meta.st_mode);
}

}  // namespace

std::error_code create_private_directory_at(int parent, const char* name) {
  // The umask can only take bits away from 0700, never add the group's or
  // the world's; no chmod follows, so no window shows a wider mode.
  if (::mkdirat(parent, name, static_cast<mode_t>(PRIVATE_DIRECTORY_MODE)) != 0)
    return errno_code();
  return {};
}

std::error_code create_private_directories(const std::filesystem::path& directory) {
  if (directory.empty())
    return std::make_error_code(std::errc::invalid_argument);
  if (names_a_directory(directory))
    return {};
  // Made from the top down, so that every folder this call makes, the
  // missing parents included, is private.
  std::filesystem::path prefix;
  for (const auto& part : directory) {
    prefix /= part;
    if (part.empty() || part == prefix.root_path() || part == "." || part == "..")
      continue;
    if (const std::error_code made = create_private_directory_at(AT_FDCWD, prefix.c_str());
        made && made != std::errc::file_exists)
      return made;
    if (!names_a_directory(prefix))
      return std::make_error_code(std::errc::not_a_directory);
  }
  return {};
}

}  // namespace torvelane::platform_runtime
