/*
 * Hands out the identity values compiled into the program.
 */
#include "platform_runtime/build_identity.hpp"

#include "build_identity_values.hpp"

namespace torvelane::platform_runtime {

// sizeof counts the closing NUL, so 41 means 40 characters.
static_assert(sizeof(TORVELANE_BUILD_RELEASE_IDENTITY) == 41, "the release identity is 40 hex digits");

BuildIdentity build_revision() {
  return BuildIdentity{TORVELANE_BUILD_RELEASE_IDENTITY, TORVELANE_BUILD_INSTALL_GENERATION};
}

}  // namespace torvelane::platform_runtime
