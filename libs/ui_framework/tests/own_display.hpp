// An Xvfb of the process's own, for tests and benchmarks that draw in real
// windows: started on a free display number it names itself, ended when the
// process ends (and by the kernel should the process die first).
#pragma once

#include <sys/types.h>

#include <string>

namespace torvelane::ui::testing {

class OwnDisplay {
 public:
  // Starts Xvfb with one 1600 x 1000 screen of 24 bits; display() is empty
  // when it did not start within 10 s.
  OwnDisplay();
  ~OwnDisplay();
  OwnDisplay(const OwnDisplay&) = delete;
  OwnDisplay& operator=(const OwnDisplay&) = delete;
  // As DISPLAY names it (":3").
  const std::string& display() const { return display_; }

 private:
  void stop();
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace torvelane::ui::testing
