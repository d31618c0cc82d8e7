// The identity of the running build: the source revision it was made from and
// its install generation, both fixed when the program is built. The readiness
// report and the update client use these same two values. Pure; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace torvelane::platform_runtime {

struct BuildIdentity {
  // 40 lower-case hexadecimal characters.
  std::string release_identity;
  std::uint64_t install_generation = 0;

  friend bool operator==(const BuildIdentity&, const BuildIdentity&) = default;
};

// A fresh copy of the build's two constants; it cannot fail.
BuildIdentity build_revision();

}  // namespace torvelane::platform_runtime
