// The checks that tie a directory on disk to a verified manifest: one file
// against its entry (size first, then a streamed SHA-256), and a release
// directory against the whole file list (the inventory first, so a wrong set
// costs no hashing; a path listed twice, under either separator, fails).
// Links are never followed, not even one swapped in during the check. Every
// failure is StagedInventoryInvalid; nothing on disk is changed. Each call
// streams through one 64 KiB buffer and runs on the calling thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <set>
#include <span>
#include <string>

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::platform_runtime {

inline constexpr std::size_t SHA256_DIGEST_BYTES = 32;
inline constexpr std::size_t HASH_CHUNK_BYTES = 65'536;

using Sha256Digest = std::array<std::uint8_t, SHA256_DIGEST_BYTES>;

// SHA-256 of everything readable from an open descriptor, read in chunks of
// HASH_CHUNK_BYTES. Nothing on a read error.
std::optional<Sha256Digest> sha256_of_descriptor(int fd);

// Only a regular file passes; its type and size are read from the opened
// descriptor, so a file swapped after a look is never hashed in its place.
// `name` is the entry of the open directory `directory_fd`: callers reach
// the directory one component at a time and must not name it again (AT_FDCWD
// and a full path check a file by its path).
foundation::Result<void, LifecycleError> hash_file_sha256(int directory_fd, const std::string& name,
                                                          const ReleaseFile& file);

// Paths relative to the release directory, ordered by their components.
struct RelativePathLess {
  bool operator()(const std::string& a, const std::string& b) const;
};
using RelativePathSet = std::set<std::string, RelativePathLess>;

foundation::Result<void, LifecycleError> verify_release_file_set(const std::filesystem::path& directory,
                                                                 std::span<const ReleaseFile> files);

}  // namespace torvelane::platform_runtime
