// Host name resolution for the Rithmic connections. The system resolver
// blocks for as long as it likes and cannot be given a deadline, so it runs on
// one process-wide thread, "rithmic-dns", fed through a request channel of
// capacity 1; a connecting thread waits for the answer in short slices and
// may give up, in which case the late answer is dropped. The thread starts with
// the first request of the process and is never joined.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/channel.hpp"
#include "foundation/result.hpp"
#include "net/tcp_connect.hpp"

namespace torvelane::rithmic_protocol {

inline constexpr std::size_t MAX_RESOLVED_ADDRESSES = 16;
inline constexpr std::size_t NAME_RESOLVER_STACK_BYTES = 2u << 20;
inline constexpr std::string_view NAME_RESOLVER_THREAD = "rithmic-dns";

// The system resolver's failure: its getaddrinfo code (EAI_*), or EAI_NONAME
// for an answer without a usable address.
struct ResolveError {
  int code = 0;
  friend bool operator==(const ResolveError&, const ResolveError&) = default;
};

// IPv4 and IPv6 addresses with the port, in the resolver's order.
using ResolveResult = foundation::Result<std::vector<net::SocketAddress>, ResolveError>;

struct ResolveRequest {
  // Capacity 1; the requester may have dropped its end already.
  foundation::Sender<ResolveResult> reply;
  std::string host;
  std::uint16_t port = 0;
};

using ResolverSender = foundation::Sender<ResolveRequest>;
using Resolve = std::function<ResolveResult(const std::string& host, std::uint16_t port)>;

// The operating system's resolver; an IPv4 or IPv6 literal resolves to itself
// without a query.
ResolveResult resolve_with_system(const std::string& host, std::uint16_t port);

// Serves requests one at a time until every sender is gone: resolves, keeps
// the first MAX_RESOLVED_ADDRESSES addresses, answers without waiting.
void name_resolver_thread(foundation::Receiver<ResolveRequest> requests, const Resolve& resolve);

// Starts a resolver thread (named, 2 MiB of stack, detached) and returns the
// sending end of its request channel; nullopt when the thread cannot start.
std::optional<ResolverSender> start_name_resolver(Resolve resolve = resolve_with_system);

// The process's resolver, started by the first call; every later call finds
// the same sender, or nullopt for good when that start failed.
const std::optional<ResolverSender>& shared_name_resolver();

}  // namespace torvelane::rithmic_protocol
