/*
 * Tests that a refused install leaves the store as it was. Each test signs a manifest with the
 * scene's own key and offers it with a bundle directory to install_and_activate_release, then
 * reads the journal and the active release back from disk. One test starts from an active release
 * of generation 24, the other from an empty store whose version directory is already taken.
 */
#include "launcher_commands/update_run.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform_runtime/lifecycle/release_store.hpp"
#include "platform_runtime/lifecycle/update_journal.hpp"
#include "test_support.hpp"

namespace torvelane::launcher {
namespace {

using platform_runtime::ActiveRelease;
using platform_runtime::LifecycleError;
using platform_runtime::testing::error_of;
using platform_runtime::testing::sign_manifest;
using platform_runtime::testing::StoreScene;
using platform_runtime::testing::TempDir;
using platform_runtime::testing::valid_manifest;
using platform_runtime::testing::write_file;
namespace fs = std::filesystem;

// Refusals that must leave the store as it was: no journal, no candidate.
TEST(InstallAndActivateRelease, RefusalsLeaveNothingBehind) {
  StoreScene scene;
  const ActiveRelease active = scene.install("active-build-0024", 24);
  TempDir bundle;
  write_file(bundle / "app", "program");
  const auto layout = scene.layout();
  const fs::path root = layout.install_root();

  struct Case {
    const char* name;
    std::string identity;
    std::uint64_t generation;
    std::string content;
    bool leftover_directory;
    LifecycleError error;
  };
  // Generation 24 against an active 24 is refused, so a new release must have a higher number. In
  // the second row the manifest describes program! with 8 bytes while the bundle holds program
  // with 7.
  const std::vector<Case> cases = {
      {"same generation", "other-build-00024", 24, "program", false, LifecycleError::DowngradeRejected},
      {"bundle file of another size", "next-build-000025", 25, "program!", false,
       LifecycleError::StagedInventoryInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto release =
        sign_manifest(scene.signer(), valid_manifest(c.identity, c.generation, {{"app", c.content}}));
    const ActiveRelease candidate = ActiveRelease::of(c.identity, c.generation);
    const fs::path directory = root / "versions" / candidate.directory_name;
    if (c.leftover_directory)
      fs::create_directories(directory);
    EXPECT_EQ(error_of(install_and_activate_release(layout, release, bundle.path(), root)), c.error);
    // The outer value is the result of reading; the optional inside it is empty when no journal
    // was written.
    EXPECT_FALSE(platform_runtime::read_update_journal(layout).value());
    EXPECT_EQ(platform_runtime::read_active_release(layout).value(), active);
    EXPECT_EQ(fs::exists(directory), c.leftover_directory);
    // A lock file left by a refusal would show that the transaction was not wound up.
    EXPECT_FALSE(fs::exists(layout.lifecycle_root() / "transaction.lock"));
    // Clears the version directory so that one row cannot affect the next.
    fs::remove_all(directory);
  }
}

TEST(InstallAndActivateRelease, ALeftOverVersionDirectoryStopsAFirstInstallBeforeTheJournal) {
  StoreScene scene;
  TempDir bundle;
  write_file(bundle / "app", "program");
  const auto release =
      sign_manifest(scene.signer(), valid_manifest("next-build-000025", 25, {{"app", "program"}}));
  // ActiveRelease::of derives the directory name from identity and generation, so this is the very
  // path the install needs. Bundle and manifest agree, which leaves the existing directory as the
  // only obstacle.
  const fs::path directory =
      scene.layout().install_root() / "versions" / ActiveRelease::of("next-build-000025", 25).directory_name;
  fs::create_directories(directory);
  EXPECT_EQ(error_of(install_and_activate_release(scene.layout(), release, bundle.path(),
                                                  scene.layout().install_root())),
            LifecycleError::StagingIncomplete);
  EXPECT_FALSE(platform_runtime::read_update_journal(scene.layout()).value());
  EXPECT_FALSE(platform_runtime::read_active_release(scene.layout()).value());
}

}  // namespace
}  // namespace torvelane::launcher
