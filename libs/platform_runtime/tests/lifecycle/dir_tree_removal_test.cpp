/*
 * Exercises the removal of directory trees and the checks on the inventory that lists owned paths.
 * The removal tests build real trees in temporary directories, run remove_dir_tree() and then look
 * at what is left, both inside the tree and outside it. The inventory tests cover the order in
 * which collect_owned_paths() returns paths and the rules that validate_ownership_inventory()
 * applies to a layout and an inventory.
 */
#include "platform_runtime/lifecycle/dir_tree_removal.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <optional>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;

TEST(RemoveDirTree, RemovesTreesFilesAndNothing) {
  testing::TempDir dir;
  // A path that does not exist counts as removed, so repeating a removal is not an error.
  EXPECT_TRUE(remove_dir_tree(dir / "missing").has_value());

  testing::write_file(dir / "plain", "x");
  EXPECT_TRUE(remove_dir_tree(dir / "plain").has_value());
  EXPECT_FALSE(fs::exists(dir / "plain"));

  testing::write_file(dir / "tree/a/b/c", "x");
  testing::write_file(dir / "tree/read-only", "x");
  fs::permissions(dir / "tree/read-only", fs::perms::owner_read);
  testing::write_file(dir / "tree/locked/inner", "x");
  // Without write permission on the directory, an ordinary user cannot unlink "inner" until the
  // mode is changed.
  fs::permissions(dir / "tree/locked", fs::perms::owner_read | fs::perms::owner_exec);
  fs::create_directories(dir / "tree/empty");
  // The path is joined as a string to keep the trailing slash, which must not change what is
  // removed.
  EXPECT_TRUE(remove_dir_tree(dir.path().string() + "/tree/").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
}

TEST(RemoveDirTree, DeletesLinksNeverTheirTargets) {
  testing::TempDir dir;
  testing::write_file(dir / "outside/keep", "keep");
  fs::create_directories(dir / "tree");
  fs::create_directory_symlink(dir / "outside", dir / "tree/dir-link");
  fs::create_symlink(dir / "outside/keep", dir / "tree/file-link");
  fs::create_symlink(dir / "nowhere", dir / "tree/dangling");
  // This link is itself the argument of a removal, unlike the links inside the tree. The link
  // alone must go.
  fs::create_directory_symlink(dir / "outside", dir / "root-link");

  EXPECT_TRUE(remove_dir_tree(dir / "root-link").has_value());
  // symlink_status() looks at the link itself. A plain exists() would follow it and report on the
  // directory it points to.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root-link")));
  EXPECT_TRUE(remove_dir_tree(dir / "tree").has_value());
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  EXPECT_EQ(testing::read_file(dir / "outside/keep"), "keep");
}

fs::perms permissions_of(const fs::path& path) {
  return fs::symlink_status(path).permissions();
}

// Folds the result into a number, 0 for success and otherwise the error code, so it can be
// returned from run_unprivileged() and compared with values such as EACCES.
int error_value(const foundation::Result<void, std::error_code>& result) {
  return result ? 0 : result.error().value();
}

TEST(RemoveDirTree, LiftsReadOnlyDirectoriesOnlyInsideTheTree) {
  const auto read_only = fs::perms::owner_read | fs::perms::owner_exec;
  {
    SCOPED_TRACE("read-only directories inside the tree");
    testing::TempDir dir;
    testing::write_file(dir / "tree/locked/inner", "x");
    fs::permissions(dir / "tree/locked", read_only);
    fs::permissions(dir / "tree", read_only);
    // Root bypasses permission bits, so the removal runs unprivileged; otherwise read-only
    // directories would not stand in its way at all.
    EXPECT_EQ(
        testing::run_unprivileged(dir.path(), [&] { return error_value(remove_dir_tree(dir / "tree")); }), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
  }
  for (const std::string target : {"tree", "file"}) {
    SCOPED_TRACE("the " + target + " in a read-only parent");
    testing::TempDir dir;
    testing::write_file(dir / "parent/tree/a/b", "x");
    testing::write_file(dir / "parent/file", "x");
    fs::permissions(dir / "parent", read_only);
    // Removing an entry needs write permission on its parent, and the parent lies outside the tree
    // given. The call therefore has to fail with EACCES instead of lifting that mode.
    EXPECT_EQ(testing::run_unprivileged(
                  dir.path(), [&] { return error_value(remove_dir_tree(dir / "parent" / target)); }),
              EACCES);
    // Checked apart from the error, since a removal could change the parent's mode and still fail.
    EXPECT_EQ(permissions_of(dir / "parent"), read_only);
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "parent" / target)));
  }
}

TEST(RemoveDirTree, NeverFollowsADirectorySwappedForALinkMidway) {
  // The swapped directory holds enough entries that the walk is often inside
  // it, or just about to open it, when it turns into a link to the outside.
  for (int round = 0; round < 150; ++round) {
    testing::TempDir dir;
    for (int i = 0; i < 8; ++i) {
      testing::write_file(dir / ("outside/keep" + std::to_string(i)), "keep");
      testing::write_file(dir / ("tree/sub/f" + std::to_string(i)), "x");
      testing::write_file(dir / ("tree/sub/d/f" + std::to_string(i)), "x");
      testing::write_file(dir / ("tree/g" + std::to_string(i)), "x");
    }
    fs::create_directories(dir / "park");
    // park/sub is a link to the outside directory, and the swapper works on this name and
    // tree/sub. After a swap, tree/sub leads to the files that must survive.
    fs::create_directory_symlink(dir / "outside", dir / "park/sub");
    {
      // The result of the removal in this scope is ignored, because the tree changes underneath
      // it. The swapper's lifetime ends with the scope, before the removals that must succeed.
      testing::NameSwapper swapper(dir / "tree/sub", dir / "park/sub");
      (void)remove_dir_tree(dir / "tree");
    }
    ASSERT_TRUE(remove_dir_tree(dir / "tree").has_value());
    ASSERT_TRUE(remove_dir_tree(dir / "park").has_value());
    std::size_t kept = 0;
    for (const auto& entry : fs::directory_iterator(dir / "outside")) {
      // Adds 1 for a file whose content is intact, so a deleted file and an emptied one both bring
      // the total below 8.
      kept += testing::read_file(entry.path()) == "keep";
    }
    ASSERT_EQ(kept, 8u) << "round " << round;
  }
}

TEST(OwnershipInventory, OwnedPathsComeDeepestFirstAndOnce) {
  OwnershipInventory inventory;
  inventory.install_root = "/a/b";
  // Six paths go in and four come out: "/a/b/" equals the install root and "/a//b/data" equals
  // "/a/b/data". The order runs from five components down to two, so a nested path comes before
  // the directory that holds it.
  inventory.data_directories = {"/a/b/", "/a/b/data", "/x/y"};
  inventory.cache_directories = {"/a//b/data"};
  inventory.other_paths = {"/a/b/data/deeper/file"};
  const std::vector<fs::path> expected = {"/a/b/data/deeper/file", "/a/b/data", "/a/b", "/x/y"};
  EXPECT_EQ(collect_owned_paths(inventory), expected);
}

// Builds a layout and an inventory that agree with each other and pass validation, so a test can
// alter one thing and tie the outcome to it.
class ValidateInventory : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::SigningKey signer;
    layout_.emplace(*InstallLayout::create(dir_ / "Programs/Torvelane", signer.verification_key(),
                                           current_platform_identity(0)));
    inventory_.install_root = dir_ / "Programs/Torvelane";
    inventory_.data_directories = {dir_ / "data/Torvelane"};
    inventory_.credential_entries = {{"torvelane.session", "default"}};
    inventory_.inventory_version = 1;
  }
  testing::TempDir dir_;
  // Optional because the layout comes from a factory that needs a key and a path, which are at
  // hand only in SetUp().
  std::optional<InstallLayout> layout_;
  OwnershipInventory inventory_;
};

TEST_F(ValidateInventory, AcceptsAWellFormedInventory) {
  EXPECT_TRUE(validate_ownership_inventory(*layout_, inventory_).has_value());
  // A trailing separator still names the same install root, so it must not count as a mismatch
  // with the layout.
  inventory_.install_root += "/";
  EXPECT_TRUE(validate_ownership_inventory(*layout_, inventory_).has_value());
}

TEST_F(ValidateInventory, RefusesEveryBrokenRule) {
  struct Case {
    std::string name;
    std::function<void(OwnershipInventory&, const fs::path&)> change;
  };
  const std::vector<Case> kCases = {
      {"version 2", [](auto& inv, auto&) { inv.inventory_version = 2; }},
      {"another install root", [](auto& inv, auto& d) { inv.install_root = d / "Programs/Other"; }},
      {"65 credential entries",
       [](auto& inv, auto&) {
         // assign() replaces the fixture's single entry, so the list holds exactly 65.
         inv.credential_entries.assign(65, CredentialEntry{"s", "k"});
       }},
      {"key with a space", [](auto& inv, auto&) { inv.credential_entries[0].key = "a b"; }},
      {"empty service", [](auto& inv, auto&) { inv.credential_entries[0].service = ""; }},
      {"profile as data directory",
       [](auto& inv, auto&) { inv.data_directories.push_back(::getenv("HOME") ? ::getenv("HOME") : "/"); }},
      {"65 owned paths",
       [](auto& inv, auto& d) {
         // The 64 distinct paths join the fixture's one data directory, which makes 65 besides the
         // install root.
         for (int i = 0; i < 64; ++i) {
           inv.other_paths.push_back(d / ("p" + std::to_string(i)));
         }
       }},
      {"path through a link",
       [](auto& inv, auto& d) {
         // The link is created on disk because the path text alone does not show that "data-link"
         // is a link.
         fs::create_directory_symlink(d / "data", d / "data-link");
         inv.cache_directories.push_back(d / "data-link/cache");
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy of the valid inventory, so changes do not pile up and a
    // refusal belongs to the case named in the trace.
    OwnershipInventory changed = inventory_;
    c.change(changed, dir_.path());
    EXPECT_EQ(testing::error_of(validate_ownership_inventory(*layout_, changed)),
              LifecycleError::OwnershipInventoryInvalid);
  }
}

}  // namespace
}  // namespace torvelane::platform_runtime
