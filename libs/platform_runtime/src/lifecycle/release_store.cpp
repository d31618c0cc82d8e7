/*
 * Keeps track of the active release on disk and checks that it is intact. A release has a JSON
 * record, a signed manifest and a version directory, all named after its generation and identity,
 * so each can be found from an ActiveRelease alone. Reading builds up in layers: the newest record
 * is picked first, then its manifest signature and files are verified, and then the folders are
 * checked for superseded entries. Nothing is cached between calls and no lock is taken here, so
 * every check reads the folders again.
 */
#include "platform_runtime/lifecycle/release_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <utility>

#include "lifecycle/detail/dir_walk.hpp"
#include "lifecycle/detail/posix_file.hpp"
#include "platform_runtime/lifecycle/atomic_write.hpp"
#include "platform_runtime/lifecycle/manifest_verification.hpp"
#include "platform_runtime/lifecycle/record_reader.hpp"
#include "platform_runtime/lifecycle/release_file_verification.hpp"
#include "platform_runtime/lifecycle/removal_guard.hpp"

namespace torvelane::platform_runtime {

namespace fs = std::filesystem;
using foundation::fail;

namespace {

// The record and the manifest share this file name and differ only in their folder. The version
// directory has the same name without the suffix.
std::string record_file_name(const ActiveRelease& release) {
  return release_directory_name(release.install_generation, release.release_identity) +
         std::string(STATE_FILE_SUFFIX);
}

fs::path active_dir(const InstallLayout& layout) {
  return layout.lifecycle_root() / ACTIVE_DIRECTORY;
}
fs::path manifests_dir(const InstallLayout& layout) {
  return layout.lifecycle_root() / MANIFESTS_DIRECTORY;
}
fs::path versions_root(const InstallLayout& layout) {
  return layout.install_root() / VERSIONS_DIRECTORY;
}

// Both tests are needed: a directory or link that merely has a leftover's name still counts as an
// entry. Pass a stat that did not follow links, or a link to a regular file would look like one.
bool is_leftover_file(const std::string& name, const struct stat& st) {
  return S_ISREG(st.st_mode) && is_atomic_write_leftover(name);
}

// A file that is already gone counts as removed, so an interrupted cleanup can simply be run
// again.
LifecycleResult<void> remove_record_file(const fs::path& path) {
  if (!remove_file_if_present(path)) {
    return fail(LifecycleError::SupersededCleanupPending);
  }
  return {};
}

// The store writes its records atomically, never its version directories, so
// only the records' folders can hold leftovers of interrupted writes.
LifecycleResult<void> expect_single_entries(const InstallLayout& layout) {
  const std::pair<fs::path, SkipLeftovers> directories[] = {{active_dir(layout), SkipLeftovers::yes},
                                                            {manifests_dir(layout), SkipLeftovers::yes},
                                                            {versions_root(layout), SkipLeftovers::no}};
  for (const auto& [directory, leftovers] : directories) {
    auto count = count_directory_entries(directory, leftovers);
    if (!count) {
      return fail(count.error());
    }
    // Zero is refused as well as two or more. With generations 4 and 5 both still in a folder the
    // count is 2, and cleanup is reported as pending.
    if (*count != 1) {
      return fail(LifecycleError::SupersededCleanupPending);
    }
  }
  return {};
}

}  // namespace

LifecycleResult<fs::path> versions_dir(const InstallLayout& layout, const ActiveRelease& release) {
  // The check comes before the identity becomes part of a path. The record and manifest paths
  // below are built without it.
  if (!release.is_valid()) {
    return fail(LifecycleError::RecoveryJournalInvalid);
  }
  return versions_root(layout) / release_directory_name(release.install_generation, release.release_identity);
}

fs::path manifest_path(const InstallLayout& layout, const ActiveRelease& release) {
  return manifests_dir(layout) / record_file_name(release);
}

fs::path active_record_path(const InstallLayout& layout, const ActiveRelease& release) {
  return active_dir(layout) / record_file_name(release);
}

// Records of other generations stay in place, so the caller has to remove the superseded one with
// remove_active_release.
LifecycleResult<fs::path> write_active_release(const InstallLayout& layout, const ActiveRelease& release) {
  std::string json;
  write_active_release_json(release, json);
  return write_file_atomically(active_dir(layout), record_file_name(release), json);
}

LifecycleResult<std::optional<ActiveRelease>> read_active_release(const InstallLayout& layout) {
  constexpr auto invalid = LifecycleError::RecoveryJournalInvalid;
  auto directory = detail::open_directory_no_follow(active_dir(layout));
  if (!directory) {
    // A missing folder means that no release was ever recorded, which is a normal empty result.
    // Any other failure to open it is an error.
    if (directory.error() == std::errc::no_such_file_or_directory) {
      return std::optional<ActiveRelease>();
    }
    return fail(invalid);
  }
  auto names = detail::list_open_directory(directory->get());
  if (!names) {
    return fail(invalid);
  }
  std::optional<ActiveRelease> kept;
  for (const std::string& name : *names) {
    struct stat st {};
    // The lookup goes through the open descriptor, so the names are resolved in the same directory
    // that was listed. An entry that vanishes in between fails the whole read.
    if (::fstatat(directory->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(invalid);
    }
    // An interrupted write never became a record; counting it would wedge
    // the store until someone removed it by hand.
    if (is_leftover_file(name, st)) {
      continue;
    }
    auto text = detail::read_bounded_file_at(directory->get(), name.c_str(), MAX_STATE_FILE_BYTES);
    if (!text) {
      return fail(invalid);
    }
    auto record = read_active_release_document(*text);
    // One bad record fails the read even if another is good; skipping it could silently bring back
    // an older release.
    if (!record || !record->is_valid()) {
      return fail(invalid);
    }
    // The highest generation wins whatever the listing order: records 4 and 5 give 5. On a tie the
    // first one listed is kept.
    if (!kept || record->install_generation > kept->install_generation) {
      kept = std::move(record).value();
    }
  }
  return kept;
}

LifecycleResult<void> remove_active_release(const InstallLayout& layout, const ActiveRelease& release) {
  return remove_record_file(active_record_path(layout, release));
}

// The file is named after the release argument, not after the manifest's content. The two are
// compared when read_active_verified_release loads it.
LifecycleResult<void> store_signed_manifest(const InstallLayout& layout,
                                            const SignedReleaseManifest& signed_manifest,
                                            const ActiveRelease& release) {
  std::string json;
  write_signed_manifest_json(signed_manifest, json);
  auto written = write_file_atomically(manifests_dir(layout), record_file_name(release), json);
  if (!written) {
    return fail(written.error());
  }
  return {};
}

LifecycleResult<void> remove_signed_manifest(const InstallLayout& layout, const ActiveRelease& release) {
  return remove_record_file(manifest_path(layout, release));
}

// Follows the record to its manifest and from there to the installed files, and stops at the first
// failure. No active record gives an empty optional, not an error.
LifecycleResult<std::optional<ActiveRelease>> read_active_verified_release(const InstallLayout& layout) {
  auto active = read_active_release(layout);
  if (!active) {
    return fail(active.error());
  }
  if (!active->has_value()) {
    return std::optional<ActiveRelease>();
  }
  const ActiveRelease& release = **active;
  auto text = detail::read_bounded_file(manifest_path(layout, release), MAX_STATE_FILE_BYTES);
  if (!text) {
    return fail(LifecycleError::RecoveryJournalInvalid);
  }
  auto signed_manifest = read_signed_release_manifest_document(*text);
  if (!signed_manifest) {
    return fail(LifecycleError::RecoveryJournalInvalid);
  }
  // This has to come before the manifest's fields are used: the comparison and the file list below
  // rely on signed content.
  if (auto verified = verify_signed_manifest(*signed_manifest, layout.verification_key(), layout.identity());
      !verified) {
    return fail(verified.error());
  }
  const ReleaseManifest& manifest = signed_manifest->manifest;
  // A valid signature does not show that the manifest belongs to this record. A signed manifest of
  // generation 4 stored under the name of generation 5 is stopped here.
  if (manifest.release_identity != release.release_identity ||
      manifest.install_generation != release.install_generation) {
    return fail(LifecycleError::StagedInventoryInvalid);
  }
  auto directory = versions_dir(layout, release);
  if (!directory) {
    return fail(directory.error());
  }
  if (auto files = verify_release_file_set(*directory, manifest.files); !files) {
    return fail(files.error());
  }
  return active;
}

LifecycleResult<std::optional<ActiveRelease>> read_active_signed_release(const InstallLayout& layout) {
  auto active = read_active_verified_release(layout);
  // Errors and the empty result are passed on as they are, so the folders are counted only when a
  // release is active.
  if (!active || !active->has_value()) {
    return active;
  }
  if (auto shape = expect_single_entries(layout); !shape) {
    return fail(shape.error());
  }
  return active;
}

// Confirms that the expected release is active and alone. The cheaper record and folder checks run
// before the signature and file checks.
LifecycleResult<void> verify_single_active_release(const InstallLayout& layout,
                                                   const ActiveRelease& expected) {
  auto active = read_active_release(layout);
  if (!active) {
    return fail(active.error());
  }
  if (!active->has_value() || **active != expected) {
    return fail(LifecycleError::SupersededCleanupPending);
  }
  if (auto shape = expect_single_entries(layout); !shape) {
    return shape;
  }
  auto directory = versions_dir(layout, expected);
  if (!directory) {
    return fail(directory.error());
  }
  // A count of one does not say which version directory is left, so the expected one is looked up
  // by name.
  auto meta = detail::stat_follow(*directory);
  if (!meta || !detail::is_directory(*meta)) {
    return fail(LifecycleError::SupersededCleanupPending);
  }
  auto verified = read_active_signed_release(layout);
  if (!verified) {
    return fail(verified.error());
  }
  return {};
}

LifecycleResult<std::size_t> count_directory_entries(const fs::path& directory, SkipLeftovers leftovers) {
  constexpr auto pending = LifecycleError::SupersededCleanupPending;
  auto opened = detail::open_directory_no_follow(directory);
  // A missing folder is an error here, not a count of zero.
  if (!opened) {
    return fail(pending);
  }
  auto names = detail::list_open_directory(opened->get());
  if (!names) {
    return fail(pending);
  }
  std::size_t count = 0;
  for (const std::string& name : *names) {
    struct stat st {};
    if (::fstatat(opened->get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return fail(pending);
    }
    // The bool adds 0 or 1. One record beside one leftover file counts as 1 with
    // SkipLeftovers::yes and as 2 with SkipLeftovers::no.
    count += leftovers == SkipLeftovers::no || !is_leftover_file(name, st);
  }
  return count;
}

}  // namespace torvelane::platform_runtime
