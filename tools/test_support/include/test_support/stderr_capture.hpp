// GoogleTest's capture of the standard error stream, released on every path
// out of its scope. GoogleTest allows one capture at a time and aborts the
// whole executable when a second one starts, so a fatal assertion that
// returned between the capture and its read used to end every later case of
// the executable with it.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace torvelane::test_support {

class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;
  ~StderrCapture() {
    if (open_)
      (void)::testing::internal::GetCapturedStderr();
  }

  // What was written since the capture began; ends the capture, so later
  // calls return an empty text.
  std::string take() {
    if (!open_)
      return {};
    open_ = false;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool open_ = true;
};

}  // namespace torvelane::test_support
