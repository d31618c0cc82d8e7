#include "platform_runtime/lifecycle/release_staging.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "lifecycle/detail/dir_walk.hpp"
#include "lifecycle/detail/posix_file.hpp"
#include "platform_runtime/lifecycle/path_components.hpp"
#include "platform_runtime/lifecycle/release_file_verification.hpp"
#include "platform_runtime/private_directory.hpp"

namespace torvelane::platform_runtime {

namespace fs = std::filesystem;
using foundation::fail;

namespace {

constexpr auto INCOMPLETE = LifecycleError::StagingIncomplete;

// Copies exactly the entry's size and no more: a source that grew after it
// was opened cannot fill the disk, and one that shrank leaves a short copy
// for the hash check to refuse.
foundation::Result<void, LifecycleError> copy_bytes(int in, int out, std::uint64_t size) {
  std::array<std::byte, STAGING_COPY_BUFFER_BYTES> buffer;
  std::uint64_t left = size;
  while (left > 0) {
    const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    auto n = detail::read_some(in, std::span(buffer).first(wanted));
    if (!n) {
      return fail(INCOMPLETE);
    }
    if (*n == 0) {
      break;
    }
    if (detail::write_all(out, std::span(buffer).first(*n))) {
      return fail(INCOMPLETE);
    }
    left -= *n;
  }
  return {};
}

foundation::Result<void, LifecycleError> stage_one(int source_root, int destination_root,
                                                   const ReleaseFile& file) {
  auto parts = safe_relative_components(file.path);
  if (!parts) {
    return fail(INCOMPLETE);
  }
  const std::vector<std::string> names(parts->begin(), parts->end());
  const std::span<const std::string> directories = std::span(names).first(names.size() - 1);
  const char* name = names.back().c_str();

  // Both sides are walked one component at a time from their open roots, so
  // a link anywhere on the way, even one swapped in meanwhile, fails the
  // step instead of being read or written through.
  auto source_directory = detail::open_directory_beneath(source_root, directories, detail::CreateMissing::no);
  if (!source_directory) {
    return fail(INCOMPLETE);
  }
  auto source = detail::open_regular_file_at(source_directory->get(), name);
  if (!source) {
    return fail(INCOMPLETE);
  }
  if (static_cast<std::uint64_t>(source->meta.st_size) != file.size) {
    return fail(LifecycleError::StagedInventoryInvalid);
  }
  auto destination_directory =
      detail::open_directory_beneath(destination_root, directories, detail::CreateMissing::yes);
  if (!destination_directory) {
    return fail(INCOMPLETE);
  }
  // The manifest says which files are programs; without the execute bits the
  // staged terminal could never be started or probed.
  const mode_t mode = file.executable ? 0755 : 0644;
  int out_fd = ::openat(destination_directory->get(), name,
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, mode);
  if (out_fd < 0) {
    return fail(INCOMPLETE);
  }
  detail::UniqueFd out(out_fd);
  if (auto copied = copy_bytes(source->fd.get(), out.get(), file.size); !copied) {
    return copied;
  }
  if (detail::sync_file(out.get()) || out.close()) {
    return fail(INCOMPLETE);
  }
  source->fd.close();
  return hash_file_sha256(destination_directory->get(), names.back(), file);
}

}  // namespace

foundation::Result<void, LifecycleError> stage_release_files(const SignedReleaseManifest& signed_manifest,
                                                             const fs::path& source_directory,
                                                             const fs::path& destination_directory) {
  if (create_private_directories(destination_directory)) {
    return fail(INCOMPLETE);
  }
  auto destination_root = detail::open_directory_no_follow(destination_directory);
  if (!destination_root) {
    return fail(INCOMPLETE);
  }
  std::optional<detail::UniqueFd> source_root;
  for (const ReleaseFile& file : signed_manifest.manifest.files) {
    if (!source_directory.is_absolute()) {
      return fail(INCOMPLETE);
    }
    if (!source_root) {
      // The source directory itself is the caller's choice and may be reached
      // through a link; everything below it may not.
      int fd = ::open(source_directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        return fail(INCOMPLETE);
      }
      source_root.emplace(fd);
    }
    if (auto staged = stage_one(source_root->get(), destination_root->get(), file); !staged) {
      return staged;
    }
  }
  return {};
}

}  // namespace torvelane::platform_runtime
