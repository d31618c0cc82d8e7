/*
 * Tests the store that records which release is installed. A release has three parts: a record in
 * "active" and a signed manifest in "manifests", both below the lifecycle root, and its files in
 * "versions" below the install root. The tests fill these through install(), damage one part and
 * check which error a read reports. read_active_release goes by the records alone,
 * read_active_signed_release also checks the manifest and files and wants no other release in the
 * store, and read_active_verified_release checks the active release while an older one is still
 * there.
 */
#include "platform_runtime/lifecycle/release_store.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;
using testing::error_of;

// The lifecycle directory is a hidden sibling named after the last part of the install path, so
// the trailing separator has to be dropped before that name is taken.
TEST(InstallLayout, DerivesTheLifecycleDirectoryBesideTheInstall) {
  testing::TempDir dir;
  testing::SigningKey signer;
  auto layout =
      InstallLayout::create(dir / "Programs/Torvelane/", signer.verification_key(), testing::test_identity());
  ASSERT_TRUE(layout.has_value());
  EXPECT_EQ(layout->install_root(), dir / "Programs/Torvelane");
  EXPECT_EQ(layout->lifecycle_root(), dir / "Programs/.Torvelane-lifecycle");

  // One broken rule per path: a space in the name, no name at all, a relative path, and a name of
  // 65 characters.
  for (const fs::path& refused : {dir / "Programs/Tor velane", fs::path("/"), fs::path("relative/Torvelane"),
                                  dir / ("Programs/" + std::string(65, 'T'))}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(error_of(InstallLayout::create(refused, signer.verification_key(), testing::test_identity())),
              LifecycleError::OwnershipInventoryInvalid);
  }
}

class ReleaseStore : public ::testing::Test, protected testing::StoreScene {
 protected:
  fs::path active() const { return layout().lifecycle_root() / "active"; }
};

TEST_F(ReleaseStore, FindsNothingInAnEmptyStore) {
  // The first dereference unwraps the result and leaves an optional, so a store without an
  // "active" folder is a successful read that finds nothing, not an error. Elsewhere ** goes on to
  // the release itself.
  EXPECT_EQ(*read_active_release(layout()), std::nullopt);
  fs::create_directories(active());
  EXPECT_EQ(*read_active_release(layout()), std::nullopt);
  EXPECT_EQ(*read_active_signed_release(layout()), std::nullopt);
}

TEST_F(ReleaseStore, WritesRecordsUnderTheirReleaseName) {
  const ActiveRelease r1 = ActiveRelease::of("r1", 7);
  auto path = write_active_release(layout(), r1);
  ASSERT_TRUE(path.has_value());
  // The generation is padded to 20 digits, enough for the largest 64-bit number, so sorting the
  // names as text also sorts them by generation.
  EXPECT_EQ(*path, active() / "00000000000000000007-r1.json");
  // Compared byte for byte, so key order and the absence of blanks are part of the written format.
  EXPECT_EQ(testing::read_file(*path),
            R"({"release_identity":"r1","install_generation":7,"directory_name":"00000000000000000007-r1"})");
  EXPECT_FALSE(fs::exists(active() / ".00000000000000000007-r1.json.next"));
  EXPECT_EQ(**read_active_release(layout()), r1);

  EXPECT_TRUE(remove_active_release(layout(), r1).has_value());
  // Removing a record that is already gone succeeds, so a cleanup that was cut short can simply be
  // run again.
  EXPECT_TRUE(remove_active_release(layout(), r1).has_value());
  EXPECT_EQ(*read_active_release(layout()), std::nullopt);
}

TEST_F(ReleaseStore, TheGreatestGenerationIsActive) {
  install("r1", 7);
  // Generations need not follow one another without a gap; 9 directly after 7 is accepted.
  const ActiveRelease r2 = install("r2", 9);
  EXPECT_EQ(**read_active_release(layout()), r2);
  // A superseded release still in the store holds back the active one.
  EXPECT_EQ(error_of(read_active_signed_release(layout())), LifecycleError::SupersededCleanupPending);
}

// Midway through an install both releases are stored; only the active one,
// the newer, is verified, and a part of it missing fails the read.
TEST_F(ReleaseStore, BesideASupersededReleaseTheActiveOneIsVerified) {
  const ActiveRelease r1 = install("r1", 7);
  const ActiveRelease r2 = install("r2", 9);
  EXPECT_EQ(**read_active_verified_release(layout()), r2);
  // The order of the damage matters. With the manifest in place the missing file is reported; once
  // the manifest is gone too, its own error comes first, because the files can't be checked
  // without it.
  fs::remove(layout().install_root() / "versions" / r2.directory_name / "app");
  EXPECT_EQ(error_of(read_active_verified_release(layout())), LifecycleError::StagedInventoryInvalid);
  fs::remove(manifest_path(layout(), r2));
  EXPECT_EQ(error_of(read_active_verified_release(layout())), LifecycleError::RecoveryJournalInvalid);
  // Only the record is removed, and the r2 version directory stays behind incomplete. That is
  // enough to make r1 active again: the records decide, not the directories.
  ASSERT_TRUE(remove_active_release(layout(), r2).has_value());
  EXPECT_EQ(**read_active_verified_release(layout()), r1);
}

TEST_F(ReleaseStore, AFinishedInstallReadsBackVerified) {
  const ActiveRelease r1 = install("r1", 7, {{"bin/app", "program"}, {"data/a", "asset"}});
  EXPECT_EQ(**read_active_signed_release(layout()), r1);
  EXPECT_TRUE(verify_single_active_release(layout(), r1).has_value());
  // The identity is the same and only the generation differs, which already makes it another
  // release.
  EXPECT_EQ(error_of(verify_single_active_release(layout(), ActiveRelease::of("r1", 8))),
            LifecycleError::SupersededCleanupPending);
}

TEST_F(ReleaseStore, RefusesAnyEntryThatIsNoValidRecord) {
  install("r1", 7);
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> add;
  };
  // Each case puts one bad entry beside the valid record. The read must fail as a whole; skipping
  // the entry and returning r1 would hide a damaged store. The unpadded case shows that
  // directory_name is checked against the name derived from the other two fields, not taken as
  // given.
  const std::vector<Case> kCases = {
      {"subdirectory", [](const fs::path& a) { fs::create_directories(a / "x.json"); }},
      {"link",
       [](const fs::path& a) { fs::create_symlink(a / "00000000000000000007-r1.json", a / "l.json"); }},
      {"2 MiB file",
       [](const fs::path& a) { testing::write_file(a / "big.json", std::string(2 << 20, ' ')); }},
      {"unpadded directory name",
       [](const fs::path& a) {
         testing::write_file(a / "x.json",
                             R"({"release_identity":"r1","install_generation":7,"directory_name":"7-r1"})");
       }},
      {"second object",
       [](const fs::path& a) {
         // The text begins with a complete valid record, so a parser that stops after the first
         // object would accept it.
         testing::write_file(a / "x.json", testing::read_file(a / "00000000000000000007-r1.json") + "{}");
       }},
      {"unknown key",
       [](const fs::path& a) {
         testing::write_file(a / "x.json", R"({"release_identity":"r1","install_generation":7,)"
                                           R"("directory_name":"00000000000000000007-r1","x":0})");
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.add(active());
    EXPECT_EQ(error_of(read_active_release(layout())), LifecycleError::RecoveryJournalInvalid);
    for (const auto& entry : fs::directory_iterator(active())) {
      // Takes away only what the case added, so that the next case fails because of its own entry.
      if (entry.path().filename() != "00000000000000000007-r1.json") {
        fs::remove_all(entry.path());
      }
    }
  }
  // Blanks after the object are allowed, unlike the "{}" in the case above, so the check for
  // trailing content has to skip whitespace first.
  testing::write_file(active() / "00000000000000000007-r1.json",
                      testing::read_file(active() / "00000000000000000007-r1.json") + "  \t\r\n");
  EXPECT_TRUE(read_active_release(layout()).has_value());
}

TEST_F(ReleaseStore, LeftoversOfInterruptedWritesAreNoRecords) {
  const ActiveRelease r1 = install("r1", 7);
  // A write of generation 8 that died before its move; its content is cut short.
  testing::write_file(active() / ".00000000000000000008-r1.json.next", R"({"release_identity":"r1","inst)");
  testing::write_file(layout().lifecycle_root() / "manifests/.00000000000000000008-r1.json.next", "{");
  // If the leftover in "active" counted as a record it would either fail the read or, as
  // generation 8, win over r1. The signed read must also leave the one in "manifests" out when it
  // looks for other releases.
  EXPECT_EQ(**read_active_release(layout()), r1);
  EXPECT_EQ(**read_active_signed_release(layout()), r1);

  // The next write of that name removes its own leftover.
  testing::write_file(active() / ".00000000000000000007-r1.json.next", "{");
  ASSERT_TRUE(write_active_release(layout(), r1).has_value());
  EXPECT_FALSE(fs::exists(active() / ".00000000000000000007-r1.json.next"));
}

TEST_F(ReleaseStore, OnlyRegularFilesInRecordFoldersPassAsLeftovers) {
  const ActiveRelease r1 = install("r1", 7);
  const fs::path manifests = layout().lifecycle_root() / "manifests";
  const fs::path versions = layout().install_root() / "versions";
  struct Case {
    std::string name;
    fs::path entry;
    std::function<void(const fs::path&)> make;
    LifecycleError expected;
  };
  const auto directory = [](const fs::path& p) { fs::create_directories(p); };
  const auto file = [](const fs::path& p) { testing::write_file(p, "{"); };
  // The expected error depends on the folder. An odd entry in "active" makes the records
  // unreadable, while in "manifests" or "versions" it counts as the remains of another release.
  // The link points at a valid manifest, so it is refused for being a link.
  const std::vector<Case> kCases = {
      {"directory in active", active() / ".00000000000000000008-r1.json.next", directory,
       LifecycleError::RecoveryJournalInvalid},
      {"link in manifests", manifests / ".00000000000000000008-r1.json.next",
       [&](const fs::path& p) { fs::create_symlink(manifest_path(layout(), r1), p); },
       LifecycleError::SupersededCleanupPending},
      // The store never writes a version directory atomically, so nothing
      // there is a leftover of its writes.
      {"directory in versions", versions / ".00000000000000000008-r1.next", directory,
       LifecycleError::SupersededCleanupPending},
      {"file in versions", versions / ".00000000000000000008-r1.next", file,
       LifecycleError::SupersededCleanupPending},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.make(c.entry);
    EXPECT_EQ(error_of(read_active_signed_release(layout())), c.expected);
    // remove_all deletes a link and not its target, so the manifest of r1 survives the link case
    // and the last read can succeed.
    fs::remove_all(c.entry);
  }
  EXPECT_EQ(**read_active_signed_release(layout()), r1);
}

TEST_F(ReleaseStore, StoredManifestMustBelongToItsRecordAndItsFiles) {
  const ActiveRelease r1 = install("r1", 7);
  const fs::path manifest = manifest_path(layout(), r1);
  const std::string good = testing::read_file(manifest);

  // A manifest of another release stored under this record's name.
  auto other = testing::sign_manifest(signer(), testing::valid_manifest("r2", 7, {{"app", "program"}}));
  // The right key signed this manifest, and generation and files match as well; only the identity
  // r2 disagrees with the record. Storing it succeeds, so the mismatch has to be caught on
  // reading.
  ASSERT_TRUE(store_signed_manifest(layout(), other, r1).has_value());
  EXPECT_EQ(error_of(read_active_signed_release(layout())), LifecycleError::StagedInventoryInvalid);

  // Without its last byte the manifest is cut short, and that is reported the same way as a
  // manifest that is absent.
  testing::write_file(manifest, good.substr(0, good.size() - 1));
  EXPECT_EQ(error_of(read_active_signed_release(layout())), LifecycleError::RecoveryJournalInvalid);
  fs::remove(manifest);
  EXPECT_EQ(error_of(read_active_signed_release(layout())), LifecycleError::RecoveryJournalInvalid);

  // The good manifest has to be back first, or its error would hide the one for the changed file.
  // "PROGRAM" is as long as "program", so the digest alone reveals the change.
  testing::write_file(manifest, good);
  testing::write_file(layout().install_root() / "versions" / r1.directory_name / "app", "PROGRAM");
  EXPECT_EQ(error_of(read_active_signed_release(layout())), LifecycleError::StagedInventoryInvalid);
}

TEST_F(ReleaseStore, PassesOnSignatureAndPolicyFailures) {
  const ActiveRelease r1 = install("r1", 7);
  testing::SigningKey other;
  // Identity, generation and files are those of r1, which leaves the signing key as the only
  // difference.
  auto foreign = testing::sign_manifest(other, testing::valid_manifest("r1", 7, {{"app", "program"}}));
  ASSERT_TRUE(store_signed_manifest(layout(), foreign, r1).has_value());
  EXPECT_EQ(error_of(read_active_signed_release(layout())), LifecycleError::SignatureInvalid);

  // A second scene is needed because the first one now holds a manifest with a foreign signature,
  // which would fail before the policy is looked at.
  auto newer = testing::StoreScene();
  newer.install("r1", 7);
  // Same directory and same key, but an identity made with 8, so the correctly signed generation 7
  // is now refused as a downgrade.
  auto stricter = InstallLayout::create(newer.layout().install_root(), newer.signer().verification_key(),
                                        testing::test_identity(8));
  EXPECT_EQ(error_of(read_active_signed_release(*stricter)), LifecycleError::DowngradeRejected);
}

TEST_F(ReleaseStore, RemovesManifestsAndCountsEntries) {
  const ActiveRelease r1 = install("r1", 7);
  EXPECT_EQ(*count_directory_entries(layout().lifecycle_root() / "manifests"), 1u);
  EXPECT_TRUE(remove_signed_manifest(layout(), r1).has_value());
  EXPECT_TRUE(remove_signed_manifest(layout(), r1).has_value());
  EXPECT_EQ(*count_directory_entries(layout().lifecycle_root() / "manifests"), 0u);
  // Counting in a folder that doesn't exist is an error and not zero, in contrast to reading the
  // active release from a store without an "active" folder.
  EXPECT_EQ(error_of(count_directory_entries(layout().lifecycle_root() / "missing")),
            LifecycleError::SupersededCleanupPending);
  // This record is put together by hand, with a directory name that doesn't follow from its
  // generation. It is refused before the name can become part of a path.
  EXPECT_EQ(error_of(versions_dir(layout(), {"r1", 7, "7-r1"})), LifecycleError::RecoveryJournalInvalid);
}

}  // namespace
}  // namespace torvelane::platform_runtime
