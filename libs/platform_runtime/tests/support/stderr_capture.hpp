// Sends this process's standard error into a scratch file for the lifetime of
// the object, so a test can read what background threads wrote there.
#pragma once

#include <filesystem>
#include <string>

namespace torvelane::platform_runtime::testing {

class StderrCapture {
 public:
  StderrCapture();
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture();

  // Everything written so far.
  std::string text() const;

 private:
  std::filesystem::path path_;
  int saved_fd_ = -1;
};

}  // namespace torvelane::platform_runtime::testing
