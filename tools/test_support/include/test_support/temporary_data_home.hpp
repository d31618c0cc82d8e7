// Points the user's data directory (XDG_DATA_HOME) at a fresh temporary
// folder for one test, and puts the environment back and removes the folder
// on every path out of its scope.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace torvelane::test_support {

class TemporaryDataHome {
 public:
  TemporaryDataHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "torvelane-data-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr)
      root_ = pattern;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"))
      saved_ = xdg;
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  ~TemporaryDataHome() {
    if (saved_)
      ::setenv("XDG_DATA_HOME", saved_->c_str(), 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  TemporaryDataHome(const TemporaryDataHome&) = delete;
  TemporaryDataHome& operator=(const TemporaryDataHome&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
  std::optional<std::string> saved_;
};

}  // namespace torvelane::test_support
