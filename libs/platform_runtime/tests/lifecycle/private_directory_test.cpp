/*
 * Checks that missing folders are made with mode 0700, that folders already there keep their mode,
 * and that a file in the way is an error. Both creating functions return an error code, so a false
 * result means success.
 */
#include "platform_runtime/private_directory.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;
using testing::OpenUmask;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Closes the descriptor at the end of the scope; a negative value from a failed open is left
// alone.
struct Descriptor {
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0)
      ::close(fd);
  }
  int fd;
};

// lstat reports on a link itself and not on its target. The mask drops the file type but keeps the
// set-id and sticky bits, so a stray one would fail the comparison.
mode_t mode_of(const fs::path& path) {
  struct stat meta {};
  EXPECT_EQ(::lstat(path.c_str(), &meta), 0) << path;
  return meta.st_mode & 07777;
}

TEST(PrivateDirectoryTest, EveryFolderItMakesIsPrivateAndAnExistingOneKeepsItsMode) {
  // The mode of a new folder depends on the process umask, so this must stay in force for the
  // whole test.
  const OpenUmask umask;
  TempDir dir;
  fs::create_directory(dir / "shared");
  fs::permissions(dir / "shared", static_cast<fs::perms>(0755));

  ASSERT_FALSE(create_private_directories(dir / "shared/a/b/c/"));
  EXPECT_EQ(mode_of(dir / "shared"), 0755u);
  for (const char* made : {"shared/a", "shared/a/b", "shared/a/b/c"})
    EXPECT_EQ(mode_of(dir / made), 0700u) << made;
  // Made again, nothing changes; nor through a link the user placed.
  fs::permissions(dir / "shared/a", static_cast<fs::perms>(0750));
  ASSERT_FALSE(create_private_directories(dir / "shared/a/b/c"));
  EXPECT_EQ(mode_of(dir / "shared/a"), 0750u);
  fs::create_directory_symlink(dir / "shared/a", dir / "link");
  ASSERT_FALSE(create_private_directories(dir / "link/d"));
  EXPECT_EQ(mode_of(dir / "shared/a/d"), 0700u);

  const Descriptor parent(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_FALSE(create_private_directory_at(parent.fd, "at"));
  EXPECT_EQ(mode_of(dir / "at"), 0700u);
  // Unlike the function that makes a whole path, this one reports a folder that is already there.
  EXPECT_EQ(create_private_directory_at(parent.fd, "at"), std::errc::file_exists);
}

TEST(PrivateDirectoryTest, AFileInThePlaceOfAFolderIsAnErrorAndStaysAsItWas) {
  TempDir dir;
  write_file(dir / "plain", "x");
  // The file is met first as the last component and then as a parent; an empty path is an error
  // too.
  EXPECT_TRUE(create_private_directories(dir / "plain"));
  EXPECT_TRUE(create_private_directories(dir / "plain/below"));
  EXPECT_TRUE(create_private_directories(""));
  EXPECT_EQ(read_file(dir / "plain"), "x");
}

}  // namespace
}  // namespace torvelane::platform_runtime
