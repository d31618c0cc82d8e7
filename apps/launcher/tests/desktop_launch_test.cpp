#include "launcher_commands/desktop_launch.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "platform_runtime/process.hpp"
#include "test_support.hpp"

namespace torvelane::launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform_runtime::testing::StoreScene;
using platform_runtime::testing::TempDir;
using platform_runtime::testing::write_file;

TEST(DesktopLaunch, StartsTheActiveReleasesTerminalDetached) {
  StoreScene scene;
  const fs::path marker = scene.dir() / "started";
  // The script records its argument count under a temporary name and renames it, so the polling
  // loop can't see the marker before its content is complete. The paths stand unquoted in the
  // shell text, so the scene's folder must hold no spaces or shell characters.
  const std::string script = "#!/bin/sh\necho \"$#\" > " + marker.string() + ".tmp && mv " + marker.string() +
                             ".tmp " + marker.string() + "\n";
  const auto release = scene.install("stable-build-0001", 23, {{"torvelane_desktop", script}});
  const fs::path program = release_executable_path(scene.layout().install_root(), release.directory_name);
  EXPECT_EQ(program,
            scene.layout().install_root() / "versions" / release.directory_name / "torvelane_desktop");
  fs::permissions(program, fs::perms::owner_all);

  ASSERT_TRUE(launch_desktop(scene.layout()));
  // The launch doesn't wait for the script, so the marker may come later; 500 polls of 10 ms allow
  // about 5 seconds.
  for (int i = 0; i < 500 && !fs::exists(marker); ++i)
    std::this_thread::sleep_for(10ms);
  std::ifstream started(marker);
  // If the marker never appears, the stream fails to open, the extraction leaves -1 in place and
  // the check for 0 fails.
  int arguments = -1;
  started >> arguments;
  EXPECT_EQ(arguments, 0);
}

TEST(DesktopLaunch, Refusals) {
  StoreScene scene;
  // Must run before the install below, while the store has no active release.
  auto none = launch_desktop(scene.layout());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no verified Torvelane release is active");

  // The release is active but its terminal cannot be executed.
  scene.install("stable-build-0001", 23, {{"torvelane_desktop", "not a program"}});
  auto start = launch_desktop(scene.layout());
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().message(), "active Torvelane process could not be started");
}

TEST(DesktopProcessRunning, MatchesByPathExactly) {
  TempDir dir;
  const fs::path program = dir / "torvelane_desktop";
  // A private copy gives the process a path that no other program on the machine runs from.
  fs::copy_file("/bin/sleep", program);
  EXPECT_FALSE(desktop_process_running(program));
  auto child = platform_runtime::spawn_with_null_stdio(program, {"30"});
  ASSERT_TRUE(child);
  bool seen = false;
  // The child may not show its new program path at once, so this polls for up to 200 × 5 ms, about
  // 1 second, well within the child's 30-second sleep.
  for (int i = 0; i < 200 && !seen; ++i) {
    seen = desktop_process_running(program);
    if (!seen)
      std::this_thread::sleep_for(5ms);
  }
  EXPECT_TRUE(seen);
  // These near misses, one in case and one in suffix, only mean something while the child still
  // runs, hence before the kill.
  EXPECT_FALSE(desktop_process_running(dir / "TORVELANE_DESKTOP"));
  EXPECT_FALSE(desktop_process_running(dir / "torvelane_desktop.exe"));
  ASSERT_TRUE(child.value().kill_and_wait());
  EXPECT_FALSE(desktop_process_running(program));
}

class LauncherComparisonTest : public ::testing::Test {
 protected:
  fs::path versioned() const { return dir_ / "versioned" / "torvelane_launcher"; }
  fs::path stable() const { return dir_ / "torvelane_launcher"; }
  // An unusable versioned launcher is an error, while an unusable stable one is an ordinary
  // NotIdentical result.
  LauncherResult<LauncherComparison> compare() const {
    return check_versioned_launcher(versioned(), stable());
  }
  TempDir dir_;
};

TEST_F(LauncherComparisonTest, ComparesContentInChunks) {
  // Bigger than one chunk, so a difference after the first chunk is found.
  const std::string content(LAUNCHER_COMPARE_CHUNK_BYTES * 2 + 17, 'L');
  write_file(versioned(), content);

  struct Case {
    const char* name;
    std::string stable;
    LauncherComparison expected;
  };
  // The changed byte has index 2 × chunk + 16, past two whole chunks, so a comparison that stopped
  // early would miss it.
  std::string last_differs = content;
  last_differs.back() = 'M';
  std::string first_differs = content;
  first_differs.front() = 'M';
  // The shorter text is all 'L' too, a pure prefix of the content, so only its length gives it
  // away.
  const Case cases[] = {
      {"same bytes", content, LauncherComparison::Identical},
      {"last byte differs", last_differs, LauncherComparison::NotIdentical},
      {"first byte differs", first_differs, LauncherComparison::NotIdentical},
      {"shorter", content.substr(1), LauncherComparison::NotIdentical},
  };
  for (const Case& c : cases) {
    write_file(stable(), c.stable);
    auto result = compare();
    ASSERT_TRUE(result) << c.name;
    EXPECT_EQ(result.value(), c.expected) << c.name;
  }

  write_file(versioned(), "");
  write_file(stable(), "");
  ASSERT_TRUE(compare());
  EXPECT_EQ(compare().value(), LauncherComparison::Identical);
}

TEST_F(LauncherComparisonTest, StableThatIsNotAFileIsNotIdentical) {
  write_file(versioned(), "launcher");
  ASSERT_TRUE(compare());
  EXPECT_EQ(compare().value(), LauncherComparison::NotIdentical);  // missing

  fs::create_directory(stable());
  ASSERT_TRUE(compare());
  EXPECT_EQ(compare().value(), LauncherComparison::NotIdentical);
  // The directory has to go first, since a symlink can't be created over an existing name.
  fs::remove(stable());

  // A link to an identical file still does not count.
  fs::create_symlink(versioned(), stable());
  ASSERT_TRUE(compare());
  EXPECT_EQ(compare().value(), LauncherComparison::NotIdentical);
}

TEST_F(LauncherComparisonTest, VersionedLauncherRefusals) {
  // A usable stable file stays in place throughout, so each refusal comes from the versioned side.
  write_file(stable(), "launcher");
  auto missing = compare();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "versioned launcher metadata is unavailable");

  // The target holds the same bytes as the stable file, so following the link would report
  // Identical instead of refusing.
  write_file(dir_ / "target", "launcher");
  fs::create_directories(versioned().parent_path());
  fs::create_symlink(dir_ / "target", versioned());
  auto link = compare();
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().message(), "versioned launcher is not a regular file");
  fs::remove(versioned());

  fs::create_directory(versioned());
  auto directory = compare();
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message(), "versioned launcher is not a regular file");
}

}  // namespace
}  // namespace torvelane::launcher
