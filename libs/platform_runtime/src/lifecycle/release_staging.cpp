#include "platform_runtime/lifecycle/release_staging.hpp"

#include <sys/stat.h>

#include <array>

#include "lifecycle/detail/posix_file.hpp"
#include "platform_runtime/lifecycle/path_components.hpp"
#include "platform_runtime/lifecycle/release_file_verification.hpp"

namespace torvelane::platform_runtime {

namespace fs = std::filesystem;
using foundation::fail;

namespace {

constexpr auto INCOMPLETE = LifecycleError::StagingIncomplete;

// Walks from the source directory down to the file, one component at a time,
// so that a link on the way is seen as a link rather than followed.
bool source_reachable_without_links(const fs::path& source_directory, const fs::path& relative) {
  fs::path current = source_directory;
  for (const fs::path& part : relative) {
    current /= part;
    auto meta = detail::stat_no_follow(current);
    if (!meta || detail::is_link(*meta)) {
      return false;
    }
  }
  auto meta = detail::stat_follow(current);
  return meta && S_ISREG(meta->st_mode);
}

foundation::Result<void, LifecycleError> copy_release_file(const fs::path& source,
                                                           const fs::path& destination) {
  auto in = detail::open_read_no_follow(source);
  if (!in) {
    return fail(INCOMPLETE);
  }
  auto out = detail::create_new_file(destination);
  if (!out) {
    return fail(INCOMPLETE);
  }
  std::array<std::byte, STAGING_COPY_BUFFER_BYTES> buffer;
  while (true) {
    auto n = detail::read_some(in->get(), buffer);
    if (!n) {
      return fail(INCOMPLETE);
    }
    if (*n == 0) {
      break;
    }
    if (detail::write_all(out->get(), std::span(buffer).first(*n))) {
      return fail(INCOMPLETE);
    }
  }
  if (detail::sync_file(out->get()) || out->close()) {
    return fail(INCOMPLETE);
  }
  return {};
}

}  // namespace

foundation::Result<void, LifecycleError> stage_release_files(const SignedReleaseManifest& signed_manifest,
                                                             const fs::path& source_directory,
                                                             const fs::path& destination_directory) {
  if (detail::create_directories(destination_directory)) {
    return fail(INCOMPLETE);
  }
  for (const ReleaseFile& file : signed_manifest.manifest.files) {
    if (!source_directory.is_absolute()) {
      return fail(INCOMPLETE);
    }
    auto relative = to_native_relative(file.path);
    if (!relative || !source_reachable_without_links(source_directory, *relative)) {
      return fail(INCOMPLETE);
    }
    const fs::path destination = destination_directory / *relative;
    if (detail::create_directories(destination.parent_path())) {
      return fail(INCOMPLETE);
    }
    if (auto copied = copy_release_file(source_directory / *relative, destination); !copied) {
      return copied;
    }
    if (auto checked = hash_file_sha256(destination, file); !checked) {
      return checked;
    }
  }
  return {};
}

}  // namespace torvelane::platform_runtime
