/*
 * Exercises reading with a size bound, replacing a file through a temporary and clearing leftover
 * temporaries, on real files in a scratch directory. The tests judge each operation by its
 * returned value or error and by the names and contents it leaves behind. Directories, links and a
 * pipe are mixed in because each has to be told apart from a plain file.
 */
#include "platform_runtime/whole_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace torvelane::platform_runtime {
namespace {

namespace fs = std::filesystem;
using testing::HeldFile;
using testing::names_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// A successful read gives an empty optional, which equals no FileReadFailure, so an unexpected
// success fails the caller's comparison.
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

  // The bound is inclusive: ten bytes fit a bound of 10, while 9 gives TooLarge below.
  EXPECT_EQ(read_whole_file(dir / "ten", 10).value(), "0123456789");
  EXPECT_EQ(read_whole_file(dir / "link", 10).value(), "0123456789");
  EXPECT_EQ(read_failure(dir / "ten", 9), FileReadFailure::TooLarge);
  EXPECT_EQ(read_failure(dir / "missing", 10), FileReadFailure::NotFound);
  // A path that leads through a regular file is reported like a missing name.
  EXPECT_EQ(read_failure(dir / "plain" / "below", 10), FileReadFailure::NotFound);
  EXPECT_EQ(read_failure(dir / "directory", 10), FileReadFailure::NotAFile);
  // Opening a pipe with no writer must not block the reader.
  EXPECT_EQ(read_failure(dir / "pipe", 10), FileReadFailure::NotAFile);
  write_file(dir / "empty", "");
  EXPECT_EQ(read_whole_file(dir / "empty", 10).value(), "");
}

TEST(WholeFileTest, ReplacesTheTargetThroughATemporaryFileOfItsOwn) {
  TempDir dir;
  write_file(dir / "target", "old");
  ASSERT_TRUE(replace_file(dir / "target", "target.tmp", "new bytes"));
  EXPECT_EQ(read_file(dir / "target"), "new bytes");
  // The temporary must be gone after a success, leaving the target alone in the directory.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});

  // A link at the name the old fixed temporary had is neither written
  // through nor in the way.
  write_file(dir / "elsewhere", "keep");
  fs::create_symlink(dir / "elsewhere", dir / "target.tmp");
  ASSERT_TRUE(replace_file(dir / "target", "target.tmp", "newer"));
  EXPECT_EQ(read_file(dir / "elsewhere"), "keep");
  EXPECT_EQ(read_file(dir / "target"), "newer");

  // A directory in the target's place cannot be replaced by a file, and the
  // failed replacement takes its temporary away.
  fs::create_directories(dir / "occupied" / "child");
  auto occupied = replace_file(dir / "occupied", "occupied.tmp", "x");
  ASSERT_FALSE(occupied);
  EXPECT_EQ(occupied.error().stage, FileReplaceStage::Publish);
  EXPECT_TRUE(occupied.error().code);
  // The "target.tmp" listed here is the link made above, still in place; nothing beginning with
  // "occupied.tmp" is left.
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"elsewhere", "occupied", "target", "target.tmp"}));
}

TEST(WholeFileTest, StaleTemporariesGoUnlessHeldOrNotOurs) {
  TempDir dir;
  // The suffix has to be exactly six letters or digits. "Ab3xYz" fits and goes, while "short" has
  // five, "ab-cd_" holds other characters and "Ab3xYz.more" runs on; "other.tmp" is a different
  // prefix.
  for (const char* name : {"target.tmp.Ab3xYz", "target.tmp.held00", "target.tmp.short", "target.tmp.ab-cd_",
                           "other.tmp.Ab3xYz", "target.tmp.Ab3xYz.more"})
    write_file(dir / name, "x");
  // "dir000" and "link00" do fit the pattern, so what spares them is being a directory and a link.
  fs::create_directories(dir / "target.tmp.dir000");
  write_file(dir / "kept", "keep");
  fs::create_symlink(dir / "kept", dir / "target.tmp.link00");
  // A replacement still writing holds its temporary locked.
  const HeldFile held(dir / "target.tmp.held00");
  // The hold has to be in place before the clean-up and outlast it: "held00" fits the pattern and
  // would go otherwise.
  ASSERT_TRUE(held.held());
  remove_stale_temporaries(dir.path(), "target.tmp");
  // Of nine names one is gone. The expected order is by byte, so the capital in "Ab3xYz.more"
  // sorts before "ab-cd_".
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"kept", "other.tmp.Ab3xYz", "target.tmp.Ab3xYz.more",
                                      "target.tmp.ab-cd_", "target.tmp.dir000", "target.tmp.held00",
                                      "target.tmp.link00", "target.tmp.short"}));
  EXPECT_EQ(read_file(dir / "kept"), "keep");
}

}  // namespace
}  // namespace torvelane::platform_runtime
