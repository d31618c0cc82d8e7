// Points the user's data directory at a fresh temporary tree for one test,
// and puts the environment back afterwards.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <fstream>
#include <string_view>
#include <system_error>

#include <stdlib.h>

namespace torvelane::workspace_tabs::testing {

// Lives for one test: the constructor redirects XDG_DATA_HOME and the destructor removes the tree
// and restores the variable. The environment belongs to the whole process, so two of these must
// not overlap except strictly nested.
class TemporaryDataDirectory {
 public:
  TemporaryDataDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvelane-tabs-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs a writable buffer, and pattern then
    // holds the real path.
    if (::mkdtemp(pattern.data()) != nullptr)
      root_ = pattern;
    // Read before point_at overwrites it. An empty saved_ records that the variable was unset, so
    // the destructor unsets it again.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"))
      saved_ = xdg;
    point_at(root_);
  }
  ~TemporaryDataDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
    if (saved_)
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
  }
  // A copy would remove the same tree a second time.
  TemporaryDataDirectory(const TemporaryDataDirectory&) = delete;
  TemporaryDataDirectory& operator=(const TemporaryDataDirectory&) = delete;

  static void point_at(const std::filesystem::path& path) { ::setenv("XDG_DATA_HOME", path.c_str(), 1); }
  // Replaces any earlier content; the parent directory must already exist, as the stream does not
  // create it.
  static void write_file(const std::filesystem::path& path, std::string_view content) {
    std::ofstream(path, std::ios::binary) << content;
  }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path state_file() const { return root_ / "Torvelane" / "workspace-state.pb"; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};

}  // namespace torvelane::workspace_tabs::testing
