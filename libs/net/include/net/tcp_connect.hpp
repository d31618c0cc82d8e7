// Name resolution and TCP connect under a deadline and a cancel flag. The two
// providers share the time of a connect differently, so the policy is a
// parameter: Hyperliquid tries each address once with at most 5 s each;
// Rithmic shares the time left equally among the untried addresses (at most
// 1 s each) and retries whole passes after a short pause until the deadline.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.hpp"
#include "net/deadline_socket.hpp"

namespace torvelane::net {

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

enum class ConnectError : std::uint8_t { Cancelled, ResolutionFailed, ConnectFailed, SetupFailed };
std::string_view message(ConnectError error);

// A literal IPv4 or IPv6 address is used as it stands; any other host goes to
// the system resolver (which cannot be interrupted), whose IPv4 and IPv6
// stream addresses come back in its order. A failure is the resolver's EAI_*
// code; a host with no usable address is EAI_NONAME.
foundation::Result<std::vector<SocketAddress>, int> resolve_host_addresses(const std::string& host,
                                                                           std::uint16_t port);

// resolve_host_addresses with every failure as ResolutionFailed.
foundation::Result<std::vector<SocketAddress>, ConnectError> resolve_host(const std::string& host,
                                                                          std::uint16_t port);

struct ConnectPolicy {
  // The longest one connect attempt may last.
  foundation::Duration attempt_cap;
  // Share the time left equally among the addresses not yet tried in a pass.
  bool share_time_left = false;
  // Start another pass over the addresses after this pause until the
  // deadline; zero makes one pass only.
  foundation::Duration pass_pause{};

  static ConnectPolicy one_pass(foundation::Duration attempt_cap) { return {attempt_cap, false, {}}; }
  static ConnectPolicy shared_passes(foundation::Duration attempt_cap, foundation::Duration pause) {
    return {attempt_cap, true, pause};
  }
};

// Connects to the first address that accepts, with TCP_NODELAY on. Each
// attempt's wait is cut into slices of at most MAX_IO_SLICE with the cancel
// flag looked at between them, so a stop is seen within about 100 ms.
foundation::Result<SharedSocket, ConnectError> connect_tcp(const std::vector<SocketAddress>& addresses,
                                                           MonotonicTime deadline, const CancelFlag& cancel,
                                                           const ConnectPolicy& policy);

}  // namespace torvelane::net
