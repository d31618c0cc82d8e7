// A session bus of the test's own (dbus-daemon --session), for tests that
// must see a bus on which nothing else runs: no notification server, no other
// test's peer. The daemon is killed and reaped with the object.
#pragma once

#include <sys/types.h>

#include <string>

namespace torvelane::platform_runtime::testing {

class PrivateBus {
 public:
  // Empty address() when the daemon could not start.
  PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus();

  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

}  // namespace torvelane::platform_runtime::testing
