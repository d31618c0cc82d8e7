/*
 * Checks how the installed launcher is found and compared with the launcher of the active release.
 * Each test builds a throw-away install, spoils one thing in it and compares the outcome with a
 * fixed text, so a changed message fails here as well as a changed decision. The cases cover the
 * kind of file, its size, its content, its permissions and the release identity. The last test
 * works on the process environment instead of an install and has to put it back.
 */
#include "update/launcher_location.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "launcher_fixture.hpp"
#include "test_support.hpp"

namespace torvelane::update {
namespace {

using testing::LauncherInstall;
namespace fs = std::filesystem;

// Turns success into "ok" and a failure into its message, so that one string comparison covers
// both outcomes.
std::string located_text(const LauncherInstall& install) {
  auto located = install.locate();
  return located ? std::string("ok") : std::string(message(located.error()));
}

TEST(LauncherLocation, EqualLaunchersAreFoundAndTheDescriptorReadsTheVerifiedFile) {
  LauncherInstall install;
  install.install(std::string(70'000, 'x'));
  auto located = install.locate();
  ASSERT_TRUE(located) << message(located.error());
  EXPECT_EQ(located->path, install.stable_path());
  // Replacing the stable path after the check leaves the descriptor on the
  // verified file.
  fs::remove(install.stable_path());
  LauncherInstall::write(install.stable_path(), "swapped");
  struct stat opened {};
  ASSERT_EQ(::fstat(located->descriptor.get(), &opened), 0);
  EXPECT_EQ(opened.st_size, 70'000);
  // The descriptor must not leak into programs started later, so it has to carry the close-on-exec
  // flag.
  EXPECT_TRUE((::fcntl(located->descriptor.get(), F_GETFD) & FD_CLOEXEC) != 0);
}

TEST(LauncherLocation, EachFaultHasItsFixedText) {
  const std::string chunk(LAUNCHER_COMPARE_CHUNK_BYTES, 'a');
  // arrange receives an install that has its directories but no launcher files, and it creates
  // just what the case needs.
  struct Case {
    const char* name;
    std::function<void(const LauncherInstall&)> arrange;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"no stable launcher", [](const LauncherInstall&) {}, "installed Torvelane launcher is unavailable"},
      {"stable launcher is a link to the right file",
       [](const LauncherInstall& i) {
         // The link leads to a proper file with the right bytes, so only the link itself can be
         // the reason for the refusal.
         LauncherInstall::write(i.active_path(), "launcher");
         fs::create_symlink(i.active_path(), i.stable_path());
       },
       "installed Torvelane launcher is invalid"},
      {"stable launcher is a directory",
       [](const LauncherInstall& i) { fs::create_directory(i.stable_path()); },
       "installed Torvelane launcher is invalid"},
      {"empty stable launcher", [](const LauncherInstall& i) { i.install(""); },
       "installed Torvelane launcher is invalid"},
      {"release directory missing",
       [](const LauncherInstall& i) {
         LauncherInstall::write(i.stable_path(), "launcher");
         // A missing release directory counts as unavailable, while a wrong kind of file inside it
         // counts as not being the active launcher.
         fs::remove_all(i.active_directory());
       },
       "active signed Torvelane launcher is unavailable"},
      {"active launcher is a directory",
       [](const LauncherInstall& i) {
         LauncherInstall::write(i.stable_path(), "launcher");
         fs::create_directory(i.active_path());
       },
       "installed Torvelane launcher is not the active signed launcher"},
      {"active launcher is a link",
       [&](const LauncherInstall& i) {
         LauncherInstall::write(i.stable_path(), "launcher");
         fs::create_symlink(i.stable_path(), i.active_path());
       },
       "installed Torvelane launcher is not the active signed launcher"},
      {"sizes differ",
       [](const LauncherInstall& i) {
         LauncherInstall::write(i.stable_path(), "launcher");
         LauncherInstall::write(i.active_path(), "launcher2");
       },
       "installed Torvelane launcher is not the active signed launcher"},
      {"one byte differs in the last partial chunk",
       [&](const LauncherInstall& i) {
         // Both files have the same size and differ only in their very last byte, so the three
         // bytes after the full chunk must be compared too.
         LauncherInstall::write(i.stable_path(), chunk + "abc");
         LauncherInstall::write(i.active_path(), chunk + "abd");
       },
       "installed Torvelane launcher is not the active signed launcher"},
      {"one byte differs in the first chunk",
       [&](const LauncherInstall& i) {
         // Here the first byte differs and everything after it is equal, so a difference found
         // early must not be lost when later chunks match.
         LauncherInstall::write(i.stable_path(), "b" + chunk.substr(1) + "abc");
         LauncherInstall::write(i.active_path(), chunk + "abc");
       },
       "installed Torvelane launcher is not the active signed launcher"},
      {"exactly one chunk", [&](const LauncherInstall& i) { i.install(chunk); }, "ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LauncherInstall install;
    c.arrange(install);
    EXPECT_EQ(located_text(install), c.expected);
  }
}

TEST(LauncherLocation, UnreadableFilesCannotBeVerified) {
  // The superuser reads any file: the location runs as an unprivileged user,
  // in a child that hands back which of these texts it got.
  const std::vector<std::string> texts{"installed Torvelane launcher could not be verified",
                                       "active signed Torvelane launcher could not be verified"};
  // The child can hand back only a small number: 0 for the stable launcher's text, 1 for the
  // active one's, and 100 for everything else, including "ok".
  const auto which = [&](const std::string& text) {
    const auto found = std::find(texts.begin(), texts.end(), text);
    return found == texts.end() ? 100 : static_cast<int>(found - texts.begin());
  };
  LauncherInstall install;
  install.install("launcher");
  const auto located_unprivileged = [&] {
    return platform_runtime::testing::run_unprivileged(install.root(),
                                                       [&] { return which(located_text(install)); });
  };
  ASSERT_EQ(::chmod(install.stable_path().c_str(), 0), 0);
  EXPECT_EQ(located_unprivileged(), 0);
  // The stable launcher is made readable again first, so that the active one is the only file that
  // cannot be read.
  ASSERT_EQ(::chmod(install.stable_path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(install.active_path().c_str(), 0), 0);
  EXPECT_EQ(located_unprivileged(), 1);
}

TEST(LauncherLocation, SizeBoundIsSixtyFourMebibytes) {
  LauncherInstall install;
  // truncate needs existing files, so empty ones are made first. It then extends them with zero
  // bytes, which makes both launchers equal without writing their content.
  install.install("");
  ASSERT_EQ(::truncate(install.stable_path().c_str(), static_cast<off_t>(LAUNCHER_MAX_BYTES)), 0);
  ASSERT_EQ(::truncate(install.active_path().c_str(), static_cast<off_t>(LAUNCHER_MAX_BYTES)), 0);
  EXPECT_EQ(located_text(install), "ok");
  // The sizes now differ as well, yet the expected text is the one for an invalid stable launcher:
  // its bound is judged before the comparison with the active one.
  ASSERT_EQ(::truncate(install.stable_path().c_str(), static_cast<off_t>(LAUNCHER_MAX_BYTES + 1)), 0);
  EXPECT_EQ(located_text(install), "installed Torvelane launcher is invalid");
}

TEST(LauncherLocation, ReleaseIdentityAllowsLettersDigitsUnderscoreAndHyphen) {
  // The first three strings are all 40 characters long, so the dot and the slash alone decide the
  // two refusals.
  EXPECT_TRUE(is_release_identity_valid("0123456789abcdefABCDEF_-0123456789abcdef"));
  EXPECT_FALSE(is_release_identity_valid("0123456789abcdef.0123456789abcdef0123456"));
  EXPECT_FALSE(is_release_identity_valid("0123456789abcdef/0123456789abcdef0123456"));
  EXPECT_FALSE(is_release_identity_valid(""));
  LauncherInstall install;
  install.install("launcher");
  // Also 40 characters long, but with parent directory steps in it. The launchers on disk are in
  // order, so the refusal comes from the identity alone.
  auto located =
      locate_installed_launcher_in(install.root(), {"../../../../0123456789abcdef0123456789ab", 23});
  ASSERT_FALSE(located);
  EXPECT_EQ(message(located.error()), "installed Torvelane release identity is invalid");
}

TEST(LauncherLocation, MissingDataHomeIsTheInstallDirectoryError) {
  const char* home = std::getenv("HOME");
  // The values are copied because a later setenv or unsetenv may invalidate what getenv returned.
  // The pointers themselves are used afterwards only to tell whether a variable was set.
  const std::string saved_home = home != nullptr ? home : "";
  const char* data = std::getenv("XDG_DATA_HOME");
  const std::string saved_data = data != nullptr ? data : "";
  ::unsetenv("HOME");
  ::unsetenv("XDG_DATA_HOME");
  auto located = locate_installed_launcher();
  // Restored before the assertions, since a failing ASSERT leaves the function at once and later
  // tests would run without these variables.
  if (home != nullptr)
    ::setenv("HOME", saved_home.c_str(), 1);
  if (data != nullptr)
    ::setenv("XDG_DATA_HOME", saved_data.c_str(), 1);
  ASSERT_FALSE(located);
  EXPECT_EQ(message(located.error()), "Torvelane ownership inventory is invalid");
}

}  // namespace
}  // namespace torvelane::update
