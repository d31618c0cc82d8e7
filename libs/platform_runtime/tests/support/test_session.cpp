/*
 * Reads the two environment variables that describe the session: only the exact value "1" counts
 * as inside, and an empty bus address counts as unset; the bus itself is not contacted.
 */
#include "test_session.hpp"

#include <cstdlib>
#include <string_view>

namespace torvelane::platform_runtime::testing {

bool inside_test_services() {
  const char* flag = std::getenv("TORVELANE_TEST_SERVICES");
  return flag != nullptr && std::string_view(flag) == "1";
}

std::string test_services_problem() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (bus == nullptr || *bus == '\0')
    return "TORVELANE_TEST_SERVICES is set but DBUS_SESSION_BUS_ADDRESS is not";
  return {};
}

}  // namespace torvelane::platform_runtime::testing
