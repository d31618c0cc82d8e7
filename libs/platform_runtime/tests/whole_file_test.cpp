#include "platform_runtime/whole_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

std::optional<FileReadFailure> read_failure(const fs::path& path, std::size_t bound) {
  auto read = read_whole_file(path, bound);
  if (read)
    return std::nullopt;
  return read.error().failure;
}

TEST(WholeFileTest, ReadsUpToTheBoundAndNamesWhatItCannotRead) {
  TempDir dir;
  write_file(dir / "ten", "0123456789");
  fs::create_directory(dir / "directory");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  write_file(dir / "plain", "x");
  fs::create_symlink(dir / "ten", dir / "link");

  EXPECT_EQ(read_whole_file(dir / "ten", 10).value(), "0123456789");
  EXPECT_EQ(read_whole_file(dir / "link", 10).value(), "0123456789");
  EXPECT_EQ(read_failure(dir / "ten", 9), FileReadFailure::TooLarge);
  EXPECT_EQ(read_failure(dir / "missing", 10), FileReadFailure::NotFound);
  EXPECT_EQ(read_failure(dir / "plain" / "below", 10), FileReadFailure::NotFound);
  EXPECT_EQ(read_failure(dir / "directory", 10), FileReadFailure::NotAFile);
  // Opening a pipe with no writer must not block the reader.
  EXPECT_EQ(read_failure(dir / "pipe", 10), FileReadFailure::NotAFile);
  write_file(dir / "empty", "");
  EXPECT_EQ(read_whole_file(dir / "empty", 10).value(), "");
}

TEST(WholeFileTest, ReplacesTheTargetThroughTheTemporaryFile) {
  TempDir dir;
  write_file(dir / "target", "old");
  ASSERT_TRUE(replace_file(dir / "target", dir / "target.tmp", "new bytes"));
  EXPECT_EQ(read_file(dir / "target"), "new bytes");
  EXPECT_FALSE(fs::exists(dir / "target.tmp"));

  // A link planted at the temporary name is not written through.
  write_file(dir / "elsewhere", "keep");
  fs::create_symlink(dir / "elsewhere", dir / "target.tmp");
  auto linked = replace_file(dir / "target", dir / "target.tmp", "x");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().stage, FileReplaceStage::WriteTemporary);
  EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
  EXPECT_EQ(read_file(dir / "target"), "new bytes");
  fs::remove(dir / "target.tmp");

  // A directory in the target's place cannot be replaced by a file.
  fs::create_directories(dir / "occupied" / "child");
  auto occupied = replace_file(dir / "occupied", dir / "occupied.tmp", "x");
  ASSERT_FALSE(occupied);
  EXPECT_EQ(occupied.error().stage, FileReplaceStage::Publish);
  EXPECT_TRUE(occupied.error().code);
}

}  // namespace
}  // namespace torvelane::platform_runtime
