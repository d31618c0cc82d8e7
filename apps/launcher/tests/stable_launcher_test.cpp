/*
 * Tests how a versioned launcher replaces the stable one at the install root. The staging tests
 * copy a file through a hidden sibling into its destination. The promotion tests build a signed
 * store in a temporary directory, point XDG_DATA_HOME at it and promote from the active release,
 * also while the stable program is still running. The scheduling tests start the active launcher
 * and look for the argument it was given. Outcomes are compared as error text, so the wording of
 * each refusal is part of what is checked.
 */
#include "launcher_commands/stable_launcher.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <thread>

#include "launcher_commands/desktop_launch.hpp"
#include "platform_runtime/process.hpp"
#include "test_support.hpp"

namespace torvelane::launcher {
namespace {

using namespace std::chrono_literals;
using foundation::MonotonicClock;
using platform_runtime::testing::read_file;
using platform_runtime::testing::StoreScene;
using platform_runtime::testing::TempDir;
using platform_runtime::testing::write_file;
namespace fs = std::filesystem;

// Success becomes nullopt, so a single EXPECT_EQ checks both whether a call failed and with which
// message.
std::optional<std::string> error_text(const LauncherResult<void>& result) {
  if (result)
    return std::nullopt;
  return std::string(result.error().message());
}

// Gives 0 when stat fails, so two missing files would compare equal; use it only on a path known
// to exist.
ino_t inode_of(const fs::path& path) {
  struct stat meta {};
  return ::stat(path.c_str(), &meta) == 0 ? meta.st_ino : 0;
}

TEST(StableLauncherStaging, OnlyARegularSourceReachesTheDestinationWhole) {
  struct Case {
    const char* name;
    std::function<void(const TempDir&)> prepare;
    std::string source;
    std::string destination;
    std::optional<std::string> error;
  };
  // The staging name is the destination's file name with a leading dot and a .next suffix, in the
  // same directory. Where a directory blocks a name, the x inside keeps it non-empty, so neither a
  // plain remove nor a rename can clear the way.
  const Case cases[] = {
      {"a copy", [](const TempDir&) {}, "setup", "install/torvelane_launcher", std::nullopt},
      {"a left-over staging file is replaced",
       [](const TempDir& d) { write_file(d / "install/.torvelane_launcher.next", "half a launcher"); },
       "setup", "install/torvelane_launcher", std::nullopt},
      {"missing source", [](const TempDir&) {}, "absent", "install/torvelane_launcher",
       "setup executable metadata is unavailable"},
      {"a directory", [](const TempDir& d) { fs::create_directory(d / "folder"); }, "folder",
       "install/torvelane_launcher", "setup executable is not a regular file"},
      {"a link", [](const TempDir& d) { fs::create_symlink(d / "setup", d / "link"); }, "link",
       "install/torvelane_launcher", "setup executable is not a regular file"},
      {"a staging name taken by a directory",
       [](const TempDir& d) { fs::create_directories(d / "install/.torvelane_launcher.next/x"); }, "setup",
       "install/torvelane_launcher", "stable launcher staging copy failed"},
      {"a directory at the destination",
       [](const TempDir& d) { fs::create_directories(d / "install/torvelane_launcher/x"); }, "setup",
       "install/torvelane_launcher", "stable launcher could not be committed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_file(dir / "setup", "launcher bytes");
    fs::permissions(dir / "setup", fs::perms::owner_all);
    fs::create_directories(dir / "install");
    // Runs after the source and the install directory exist, because some rows link to the one or
    // occupy names in the other.
    c.prepare(dir);
    EXPECT_EQ(error_text(stage_stable_launcher_copy(dir / c.source, dir / c.destination)), c.error);
    if (!c.error) {
      EXPECT_EQ(read_file(dir / c.destination), "launcher bytes");
      EXPECT_EQ(fs::status(dir / c.destination).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
      // The staging name must be gone after success, which also covers the row that began with a
      // left-over file there.
      EXPECT_FALSE(fs::exists(dir / "install/.torvelane_launcher.next"));
    }
  }
  // A bare file name has no parent directory, and such a destination is refused even though the
  // source is a real file.
  EXPECT_EQ(error_text(stage_stable_launcher_copy(TORVELANE_READINESS_CANDIDATE, "torvelane_launcher")),
            "stable launcher destination is invalid");
}

// An install under a private data home whose active release carries the
// stand-in program as its launcher.
class StablePromotionTest : public ::testing::Test {
 protected:
  StablePromotionTest() {
    ::setenv("XDG_DATA_HOME", scene_.dir().path().c_str(), 1);
    const std::string launcher = read_file(TORVELANE_READINESS_CANDIDATE);
    release_ = scene_.install("promoted-build-0001", 31,
                              {{"torvelane_desktop", "desktop"}, {"torvelane_launcher", launcher}});
    fs::permissions(versioned(), fs::perms::owner_all);
  }
  // Unset so that later tests in this process do not resolve their data home to this scene's
  // directory.
  ~StablePromotionTest() override { ::unsetenv("XDG_DATA_HOME"); }

  fs::path stable() const { return scene_.layout().install_root() / "torvelane_launcher"; }
  // Valid only once the constructor has stored the result of install in release_, which supplies
  // the directory name.
  fs::path versioned() const {
    return scene_.layout().install_root() / "versions" / release_.directory_name / "torvelane_launcher";
  }
  LauncherResult<void> promote(const fs::path& own, foundation::Duration wait = 10s) {
    return promote_stable_launcher(own, scene_.layout().verification_key(), wait);
  }

  StoreScene scene_;
  platform_runtime::ActiveRelease release_;
};

TEST_F(StablePromotionTest, OnlyTheActiveReleasesLauncherIsPromoted) {
  // The stable launcher asked to promote itself has nothing to do, store or not.
  fs::remove_all(scene_.layout().lifecycle_root());
  // With the lifecycle root removed, any look at the active release would fail, so success shows
  // that the stable path is recognised before the store is read.
  EXPECT_EQ(error_text(promote(stable())), std::nullopt);
  EXPECT_FALSE(fs::exists(stable()));
}

TEST_F(StablePromotionTest, RefusalsChangeNothing) {
  write_file(stable(), "old stable");
  const fs::path elsewhere = scene_.dir() / "copy/torvelane_launcher";
  fs::create_directories(elsewhere.parent_path());
  // The copy has the same bytes as the active launcher, so its refusal rests on where it lies, not
  // on what it contains.
  fs::copy_file(versioned(), elsewhere);
  EXPECT_EQ(error_text(promote(elsewhere)), "launcher promotion source is not the active signed release");
  EXPECT_EQ(error_text(promote(scene_.dir() / "missing/torvelane_launcher")),
            "versioned launcher path could not be verified");
  EXPECT_EQ(read_file(stable()), "old stable");
}

TEST_F(StablePromotionTest, AMissingOrOlderStableLauncherIsReplaced) {
  EXPECT_EQ(error_text(promote(versioned())), std::nullopt);
  EXPECT_EQ(read_file(stable()), read_file(versioned()));

  // Identical now: nothing is copied, so the file stays the same file.
  const ino_t before = inode_of(stable());
  // A replacement moved into place would bring a new inode, so an equal number shows that the file
  // was left alone.
  EXPECT_EQ(error_text(promote(versioned(), 0s)), std::nullopt);
  EXPECT_EQ(inode_of(stable()), before);
}

TEST_F(StablePromotionTest, PromotionWaitsForTheStableLauncherToExit) {
  // The stable launcher is an older build, running: the stand-in with other bytes.
  fs::copy_file(versioned(), stable());
  {
    // The extra bytes make the content differ from the release while the program still runs. The
    // stream must be closed before the spawn, since Linux refuses to execute a file that is open
    // for writing.
    std::ofstream grow(stable(), std::ios::app | std::ios::binary);
    grow << "older build";
  }
  fs::permissions(stable(), fs::perms::owner_all);
  const std::string older = read_file(stable());

  auto lingering = platform_runtime::spawn_with_null_stdio(
      stable(), {}, {"TORVELANE_CANDIDATE_MODE=sleep", "TORVELANE_CANDIDATE_SLEEP_MS=10000"});
  ASSERT_TRUE(lingering);
  // Without this wait the promotion could run before the child has started, find no stable
  // launcher running and replace the file at once.
  ASSERT_TRUE(foundation::poll_until(foundation::Deadline::after(5s),
                                     [&] { return desktop_process_running(stable()); }));
  // The child sleeps 10000 ms and the promotion waits only 300 ms, so it must give up and leave
  // the older bytes in place.
  EXPECT_EQ(error_text(promote(versioned(), 300ms)), "stable launcher did not exit before promotion");
  EXPECT_EQ(read_file(stable()), older);
  // The first child has to be gone before the second part, or its remaining sleep would hold up
  // that promotion too.
  ASSERT_TRUE(lingering->kill_and_wait());

  auto exiting = platform_runtime::spawn_with_null_stdio(
      stable(), {}, {"TORVELANE_CANDIDATE_MODE=sleep", "TORVELANE_CANDIDATE_SLEEP_MS=400"});
  ASSERT_TRUE(exiting);
  ASSERT_TRUE(foundation::poll_until(foundation::Deadline::after(5s),
                                     [&] { return desktop_process_running(stable()); }));
  const auto start = MonotonicClock::now();
  EXPECT_EQ(error_text(promote(versioned())), std::nullopt);
  // Part of the 400 ms sleep has passed by the time the poll sees the child. A floor of 100 ms
  // tolerates up to 300 ms of that and still shows that the promotion waited.
  EXPECT_GE(MonotonicClock::now() - start, 100ms);
  EXPECT_EQ(read_file(stable()), read_file(versioned()));
}

TEST(LauncherPromotionScheduling, StartsTheActiveLauncherDetached) {
  // The versioned launcher is a script that records its arguments.
  StoreScene scene;
  const fs::path marker = scene.dir() / "promotion-arguments";
  // The script writes to a .tmp name and then renames it, so once the marker exists it holds the
  // whole argument line and the read below cannot catch it half written.
  const auto release =
      scene.install("scheduled-build-0001", 31,
                    {{"torvelane_desktop", "desktop"},
                     {"torvelane_launcher", "#!/bin/sh\necho \"$@\" > " + marker.string() + ".tmp && mv " +
                                                marker.string() + ".tmp " + marker.string() + "\n"}});
  fs::permissions(scene.layout().install_root() / "versions" / release.directory_name / "torvelane_launcher",
                  fs::perms::owner_all);
  EXPECT_EQ(error_text(schedule_launcher_promotion(scene.layout())), std::nullopt);
  // The launcher runs on its own after the call returns, so its marker has to be polled for.
  ASSERT_TRUE(foundation::poll_until(foundation::Deadline::after(5s), [&] { return fs::exists(marker); }));
  EXPECT_EQ(read_file(marker), "--promote-stable-launcher\n");

  // A release that carries no launcher of its own.
  StoreScene bare;
  bare.install("scheduled-build-0002", 32, {{"torvelane_desktop", "desktop"}});
  EXPECT_EQ(error_text(schedule_launcher_promotion(bare.layout())),
            "signed versioned launcher is unavailable");
}

TEST(StablePromotionWithoutRelease, NeedsAnActiveRelease) {
  StoreScene scene;
  ::setenv("XDG_DATA_HOME", scene.dir().path().c_str(), 1);
  EXPECT_EQ(error_text(schedule_launcher_promotion(scene.layout())),
            "no verified Torvelane release is active");
  // This test creates no file at that path, yet the error names the release: the active release is
  // looked up before the source path is verified.
  EXPECT_EQ(error_text(promote_stable_launcher(scene.dir() / "torvelane_launcher",
                                               scene.layout().verification_key())),
            "no verified Torvelane release is active");
  ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace torvelane::launcher
