// The release store: the files of each installed release under
// "versions/<name>" of the install directory, and in the lifecycle directory
// one record per activated release under "active/<name>.json" and its signed
// manifest under "manifests/<name>.json". The active release is the valid
// record with the greatest install generation. Every file is replaced by a
// move, so readers without the transaction lock see the old or the new file;
// changes run under the lock. Single-threaded; every read is bounded by
// metadata before it happens.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>

#include "foundation/result.hpp"
#include "platform_runtime/lifecycle/install_layout.hpp"
#include "platform_runtime/lifecycle/lifecycle_result.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"
#include "platform_runtime/lifecycle_error.hpp"

namespace torvelane::platform_runtime {

// install_root/versions/<name>; RecoveryJournalInvalid for an invalid record.
LifecycleResult<std::filesystem::path> versions_dir(const InstallLayout& layout,
                                                    const ActiveRelease& release);
std::filesystem::path manifest_path(const InstallLayout& layout, const ActiveRelease& release);
std::filesystem::path active_record_path(const InstallLayout& layout, const ActiveRelease& release);

// Writes the record as given (its validity is the caller's); returns its path.
LifecycleResult<std::filesystem::path> write_active_release(const InstallLayout& layout,
                                                            const ActiveRelease& release);
// The valid record with the greatest generation, nothing for an empty or
// missing directory, RecoveryJournalInvalid for any entry that is not a valid
// record. Regular files left by interrupted writes are no records and are
// skipped; anything else under such a name is judged as an entry.
LifecycleResult<std::optional<ActiveRelease>> read_active_release(const InstallLayout& layout);
LifecycleResult<void> remove_active_release(const InstallLayout& layout, const ActiveRelease& release);

// Stores the envelope under the record's name, not the manifest's.
LifecycleResult<void> store_signed_manifest(const InstallLayout& layout,
                                            const SignedReleaseManifest& signed_manifest,
                                            const ActiveRelease& release);
LifecycleResult<void> remove_signed_manifest(const InstallLayout& layout, const ActiveRelease& release);

// The active release after its signed manifest and its file set check out,
// whatever else the store holds: midway through an install it holds two
// releases.
LifecycleResult<std::optional<ActiveRelease>> read_active_verified_release(const InstallLayout& layout);
// The same, once the store's shape (exactly one record, manifest and version
// directory) checks out as well.
LifecycleResult<std::optional<ActiveRelease>> read_active_signed_release(const InstallLayout& layout);
// The store holds exactly the expected release and it checks out in full.
LifecycleResult<void> verify_single_active_release(const InstallLayout& layout,
                                                   const ActiveRelease& expected);

// Whether regular files under the temporary names of interrupted writes are
// passed over: only in the folders whose files are written atomically.
enum class SkipLeftovers : bool { no, yes };

// Entries of a directory (a link to one is refused); SupersededCleanupPending
// when it or an entry cannot be read.
LifecycleResult<std::size_t> count_directory_entries(const std::filesystem::path& directory,
                                                     SkipLeftovers leftovers = SkipLeftovers::no);

}  // namespace torvelane::platform_runtime
