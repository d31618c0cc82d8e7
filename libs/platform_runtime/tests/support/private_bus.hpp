// A session bus of the test's own (dbus-daemon with the test runs' bus
// configuration), for tests that must see a bus on which nothing else runs and
// nothing is started on demand: no notification server, no Secret Service, no
// other test's peer. The daemon is killed and reaped with the object.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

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

// Points this process's session bus at `bus`. GLib ends a process whose shared
// session connection closes, and the bus closes here before the process
// exits; the shared connection is held so that every library uses this one.
// Only for a process of its own (a death test): it changes the environment.
void use_private_bus(const PrivateBus& bus);

// Runs `body` with the session bus pointed at a bus of its own and returns its
// result; the bus is stopped before the caller goes on. 2 when the bus could
// not start.
template <typename Body>
int on_private_bus(Body body) {
  PrivateBus bus;
  if (bus.address().empty())
    return 2;
  use_private_bus(bus);
  return body();
}

// The names the bus at `address` would start on demand, in its order; empty
// with `error` set when it cannot be asked.
std::vector<std::string> activatable_names(const std::string& address, std::string& error);

}  // namespace torvelane::platform_runtime::testing
