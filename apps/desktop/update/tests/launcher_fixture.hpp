// A throw-away install directory holding a stable launcher and the launcher
// of one release under "versions", for the location and client tests.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform_runtime/build_identity.hpp"
#include "platform_runtime/lifecycle/release_manifest.hpp"
#include "update/launcher_location.hpp"

namespace torvelane::update::testing {

// The release directory is named after both values, and locate passes the same identity, so the
// two agree unless a test changes the files.
inline platform_runtime::BuildIdentity test_identity() {
  return {"0123456789abcdef0123456789abcdef01234567", 23};
}

class LauncherInstall {
 public:
  LauncherInstall() {
    std::random_device random;
    // The process id and a random number keep test processes that run side by side out of each
    // other's directory. Only directories are made here; the launcher files are left to each test.
    root_ = std::filesystem::temp_directory_path() /
            ("torvelane-update-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
    std::filesystem::create_directories(active_directory());
  }
  LauncherInstall(const LauncherInstall&) = delete;
  LauncherInstall& operator=(const LauncherInstall&) = delete;
  ~LauncherInstall() {
    std::error_code ignored;
    // A test may have taken the modes away, so they are given back before the removal. Errors are
    // ignored because either launcher may be missing and a destructor must not throw.
    std::filesystem::permissions(stable_path(), std::filesystem::perms::owner_all, ignored);
    std::filesystem::permissions(active_path(), std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(root_, ignored);
  }

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path stable_path() const { return root_ / LAUNCHER_FILE_NAME; }
  std::filesystem::path active_directory() const {
    const auto identity = test_identity();
    return root_ / "versions" /
           platform_runtime::release_directory_name(identity.install_generation, identity.release_identity);
  }
  std::filesystem::path active_path() const { return active_directory() / LAUNCHER_FILE_NAME; }

  static void write(const std::filesystem::path& path, const std::string& bytes) {
    // The stream is a temporary and closes at the end of this statement. The bytes are therefore
    // written before the mode is set, and no open writer is left that would make starting the file
    // fail with ETXTBSY. The chmod gives the exact mode whatever the umask is.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    ::chmod(path.c_str(), 0755);
  }
  // The same bytes as stable and as active launcher.
  void install(const std::string& bytes) const {
    write(stable_path(), bytes);
    write(active_path(), bytes);
  }
  // A shell script launcher whose body runs for every argument.
  void install_script(const std::string& body) const { install("#!/bin/sh\n" + body + "\n"); }

  foundation::Result<VerifiedLauncher, LauncherLocationFailure> locate() const {
    return locate_installed_launcher_in(root_, test_identity());
  }

 private:
  std::filesystem::path root_;
};

}  // namespace torvelane::update::testing
