/*
 * Tests the guard that decides whether a path may be deleted, and the small file operations beside
 * it. check_removal_target judges a path, and remove_guarded_tree deletes a tree only if it passes
 * the same rules. What is protected depends on the environment, so the fixture first clears the
 * variables that name user folders and then points HOME into a temporary directory.
 */
#include "platform_runtime/lifecycle/removal_guard.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <optional>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;

// Sets environment variables for one test and puts the old values back.
class ScopedEnv {
 public:
  void set(const char* name, const std::string& value) {
    remember(name);
    ::setenv(name, value.c_str(), 1);
  }
  void unset(const char* name) {
    remember(name);
    ::unsetenv(name);
  }
  ~ScopedEnv() {
    for (auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  // Copies the text at once, because a later setenv may overwrite what getenv points to. nullopt
  // stands for a variable that was not set, which differs from one set to an empty string.
  void remember(const char* name) {
    const char* old = ::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
  }
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class RemovalGuard : public ::testing::Test {
 protected:
  // Without this the protected folders would be those of whoever runs the tests, and the results
  // would vary with the machine.
  void SetUp() override {
    for (const char* name : {"USERPROFILE", "LOCALAPPDATA", "APPDATA", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
      env_.unset(name);
    }
    home_ = dir_ / "home/u";
    fs::create_directories(home_);
    env_.set("HOME", home_.string());
  }

  // Members are destroyed in reverse order, so env_ puts HOME back before dir_ goes.
  testing::TempDir dir_;
  ScopedEnv env_;
  fs::path home_;
};

TEST_F(RemovalGuard, RefusesProtectedAndMalformedTargets) {
  env_.set("XDG_DATA_HOME", (dir_ / "data").string());
  // Set with a trailing separator but tested without one below, so a plain text comparison would
  // miss it.
  env_.set("XDG_CACHE_HOME", (dir_ / "cache/").string());
  struct Case {
    std::string name;
    fs::path path;
  };
  // Several of these folders don't exist, so they must be refused by name and not by what is on
  // disk. The default data and cache directories stay protected even though the XDG variables
  // point elsewhere.
  const Case kRefused[] = {
      {"relative", "data/cache"},
      {"two components", "/home"},
      {"root", "/"},
      {"temporary directory", fs::temp_directory_path()},
      {"home", home_},
      {"home with a trailing separator", home_.string() + "/"},
      {"home through a dot", home_.parent_path() / "." / "u"},
      {"data home", dir_ / "data"},
      {"cache home named with a trailing separator", dir_ / "cache"},
      {"default data directory", home_ / ".local/share"},
      {"default cache directory", home_ / ".cache/"},
      {"caches", home_ / "Library/Caches"},
      {"climbing back to home", home_ / "x/.."},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(testing::error_of(check_removal_target(c.path)), LifecycleError::OwnershipInventoryInvalid);
  }
  // Protection covers the folder itself and not what lies below it: ".cache" is refused,
  // ".cache/torvelane" is not.
  EXPECT_TRUE(check_removal_target(home_ / ".cache/torvelane").has_value());
  EXPECT_TRUE(check_removal_target(home_ / "not/yet/there").has_value());
}

TEST_F(RemovalGuard, RefusesPathsThroughLinksAtAnyDepth) {
  fs::create_directories(dir_ / "real/deep");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  EXPECT_FALSE(check_removal_target(dir_ / "link").has_value());
  EXPECT_FALSE(check_removal_target(dir_ / "link/deep").has_value());
  // The last part doesn't exist, but the link above it must still be found.
  EXPECT_FALSE(check_removal_target(dir_ / "link/deep/missing").has_value());
  // The same directory as link/deep, reached without the link, passes: the route is refused, not
  // the place.
  EXPECT_TRUE(check_removal_target(dir_ / "real/deep").has_value());
}

TEST_F(RemovalGuard, GuardedTreeRemovalDeletesOnlyWhatPassesTheGuard) {
  fs::create_directories(dir_ / "real/tree/sub");
  testing::write_file(dir_ / "real/tree/sub/file", "x");
  fs::create_directory_symlink(dir_ / "real", dir_ / "link");
  testing::write_file(home_ / "keep", "kept");

  EXPECT_FALSE(remove_guarded_tree(home_));
  // The path leads to the real tree, so following the link would delete sub/file, which is checked
  // below.
  EXPECT_FALSE(remove_guarded_tree(dir_ / "link/tree"));
  EXPECT_EQ(testing::read_file(home_ / "keep"), "kept");
  EXPECT_TRUE(fs::exists(dir_ / "real/tree/sub/file"));

  EXPECT_TRUE(remove_guarded_tree(dir_ / "real/tree"));
  EXPECT_FALSE(fs::exists(dir_ / "real/tree"));
  // A tree that is already gone counts as removed, so a repeated cleanup succeeds.
  EXPECT_TRUE(remove_guarded_tree(dir_ / "real/tree"));
}

TEST_F(RemovalGuard, ReplaceFileMovesOverFilesButNotDirectories) {
  testing::write_file(dir_ / "new", "new");
  testing::write_file(dir_ / "target", "old");
  ASSERT_TRUE(replace_file(dir_ / "new", dir_ / "target").has_value());
  EXPECT_EQ(testing::read_file(dir_ / "target"), "new");
  EXPECT_FALSE(fs::exists(dir_ / "new"));

  testing::write_file(dir_ / "second", "second");
  ASSERT_TRUE(replace_file(dir_ / "second", dir_ / "missing").has_value());
  EXPECT_EQ(testing::read_file(dir_ / "missing"), "second");

  testing::write_file(dir_ / "third", "third");
  fs::create_directories(dir_ / "dir");
  // On failure both sides stay as they were: the source file keeps its content and the directory
  // remains.
  EXPECT_EQ(testing::error_of(replace_file(dir_ / "third", dir_ / "dir")), LifecycleError::StagingIncomplete);
  EXPECT_EQ(testing::read_file(dir_ / "third"), "third");
  EXPECT_TRUE(fs::is_directory(dir_ / "dir"));
}

TEST_F(RemovalGuard, RemoveFileIfPresent) {
  EXPECT_TRUE(remove_file_if_present(dir_ / "absent").has_value());
  testing::write_file(dir_ / "present", "x");
  EXPECT_TRUE(remove_file_if_present(dir_ / "present").has_value());
  EXPECT_FALSE(fs::exists(dir_ / "present"));
  fs::create_directories(dir_ / "dir");
  // The directory is empty, so fs::remove would have deleted it; this function has to refuse
  // anything that is a directory.
  EXPECT_FALSE(remove_file_if_present(dir_ / "dir").has_value());
}

}  // namespace
}  // namespace torvelane::platform_runtime
