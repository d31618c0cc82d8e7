/*
 * Replaces small state files whole by writing a temporary beside the target, flushing it and then
 * moving it over the final name. The temporary's name is built in one place and recognised in
 * another, so both must keep the same prefix and suffix. A temporary left by an interrupted write
 * is cleared by the next write of that file or by the sweep over the directory.
 */
#include "platform_runtime/lifecycle/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "lifecycle/detail/dir_walk.hpp"
#include "lifecycle/detail/posix_file.hpp"
#include "lifecycle/detail/token.hpp"
#include "platform_runtime/lifecycle/removal_guard.hpp"
#include "platform_runtime/private_directory.hpp"

namespace torvelane::platform_runtime {

namespace fs = std::filesystem;
using foundation::fail;

namespace {

constexpr std::string_view TEMPORARY_PREFIX = ".";
constexpr std::string_view TEMPORARY_SUFFIX = ".next";

// The state file "a" gets the temporary ".a.next". The longest accepted name, 192 bytes, grows to
// 198, still within the usual 255-byte limit for one file name.
std::string temporary_name(std::string_view file_name) {
  std::string name(TEMPORARY_PREFIX);
  name += file_name;
  name += TEMPORARY_SUFFIX;
  return name;
}

}  // namespace

bool is_state_file_name(std::string_view name) {
  return detail::is_token(name, 1, 192);
}

bool is_atomic_write_leftover(std::string_view name) {
  // The length test must come first because prefix and suffix can overlap: ".next" passes both
  // other tests, but after the prefix is cut only 4 bytes remain for a 5-byte suffix.
  if (name.size() < TEMPORARY_PREFIX.size() + TEMPORARY_SUFFIX.size() ||
      !name.starts_with(TEMPORARY_PREFIX) || !name.ends_with(TEMPORARY_SUFFIX)) {
    return false;
  }
  name.remove_prefix(TEMPORARY_PREFIX.size());
  name.remove_suffix(TEMPORARY_SUFFIX.size());
  return is_state_file_name(name);
}

foundation::Result<fs::path, LifecycleError> write_file_atomically(const fs::path& directory,
                                                                   std::string_view file_name,
                                                                   std::string_view bytes) {
  if (create_private_directories(directory)) {
    return fail(LifecycleError::StagingIncomplete);
  }
  if (bytes.size() > MAX_STATE_FILE_BYTES || !is_state_file_name(file_name)) {
    return fail(LifecycleError::RecoveryJournalInvalid);
  }
  const fs::path temporary = directory / temporary_name(file_name);
  const fs::path final_path = directory / std::string(file_name);
  // create_new_file refuses an existing entry, so a leftover would otherwise block this write.
  if (!remove_file_if_present(temporary)) {
    return fail(LifecycleError::StagingIncomplete);
  }
  auto file = detail::create_new_file(temporary);
  if (!file) {
    return fail(LifecycleError::StagingIncomplete);
  }
  // A failed write or flush leaves the temporary file; the next write removes it.
  if (detail::write_all(file->get(), std::as_bytes(std::span(bytes))) || detail::sync_file(file->get())) {
    return fail(LifecycleError::StagingIncomplete);
  }
  // The flush has to come before this step; with the names switched first, a crash could leave the
  // final name on unwritten bytes.
  if (auto moved = replace_file(temporary, final_path); !moved) {
    (void)remove_file_if_present(temporary);
    return fail(moved.error());
  }
  if (file->close()) {
    return fail(LifecycleError::StagingIncomplete);
  }
  return final_path;
}

// Best effort: failures are ignored. Run it only while no write into this directory is under way,
// as a live temporary matches too.
void remove_atomic_write_leftovers(const fs::path& directory) {
  auto opened = detail::open_directory_no_follow(directory);
  if (!opened) {
    return;
  }
  auto names = detail::list_open_directory(opened->get());
  if (!names) {
    return;
  }
  for (const std::string& name : *names) {
    struct stat st {};
    if (is_atomic_write_leftover(name) &&
        ::fstatat(opened->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
      (void)::unlinkat(opened->get(), name.c_str(), 0);
    }
  }
}

}  // namespace torvelane::platform_runtime
