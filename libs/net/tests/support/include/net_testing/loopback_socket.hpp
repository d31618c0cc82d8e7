// A plain TCP connection to 127.0.0.1, for tests whose clients misbehave
// below TLS: one that never speaks, or sends its request a byte at a time.
#pragma once

#include <cstdint>

namespace torvelane::net::testing {

// A socket connected to the port on 127.0.0.1, or -1; the caller closes it.
int connect_loopback(std::uint16_t port);

}  // namespace torvelane::net::testing
