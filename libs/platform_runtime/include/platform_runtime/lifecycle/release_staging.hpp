// Staging of a verified release: every file the manifest lists is copied from
// a source directory into the release's version directory and checked against
// its entry. Both sides are walked one component at a time below the open
// source and destination directories: no link on the way, in the source or in
// the destination, is ever read or written through, and each source must be a
// regular file of exactly its entry's size, of which no more is copied.
// Destinations are created new, never overwritten. Each file streams through
// one 8 KiB buffer on the calling thread.
#pragma once

#include <filesystem>

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::platform_runtime {

inline constexpr std::size_t STAGING_COPY_BUFFER_BYTES = 8'192;

// StagingIncomplete for every failure of its own, StagedInventoryInvalid for a
// source of another size (nothing is written for it) or a copy that does not
// match its entry. Files already copied stay; the caller
// removes the version directory.
foundation::Result<void, LifecycleError> stage_release_files(
    const SignedReleaseManifest& signed_manifest, const std::filesystem::path& source_directory,
    const std::filesystem::path& destination_directory);

}  // namespace torvelane::platform_runtime
