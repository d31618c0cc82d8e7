/*
 * Resolves a host to socket addresses and opens a TCP connection to one of them before a deadline.
 * connect_tcp walks the list in order and hands each address a share of the time, which
 * attempt_connect spends on one non-blocking connect. With a positive pass_pause it starts over
 * after a failed pass until the deadline ends it. The cancel flag is looked at between addresses
 * and between poll slices, but not during name resolution or the pause between passes.
 */
#include "net/tcp_connect.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace torvelane::net {

using foundation::Duration;
using foundation::fail;
using foundation::MonotonicClock;
using foundation::Result;

std::string_view message(ConnectError error) {
  switch (error) {
    case ConnectError::Cancelled:
      return "connect cancelled";
    case ConnectError::ResolutionFailed:
      return "name resolution failed";
    case ConnectError::ConnectFailed:
      return "tcp connect failed";
    case ConnectError::SetupFailed:
      return "socket setup failed";
  }
  return "tcp connect failed";
}

// Numeric IPv4 and IPv6 addresses are converted directly and never reach the resolver. The error
// is a getaddrinfo code, not an errno value; resolve_host drops it and reports ResolutionFailed.
Result<std::vector<SocketAddress>, int> resolve_host_addresses(const std::string& host, std::uint16_t port) {
  std::vector<SocketAddress> addresses;
  SocketAddress literal;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&literal.storage);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&literal.storage);
  if (::inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    literal.length = sizeof(sockaddr_in);
    addresses.push_back(literal);
    return addresses;
  }
  // v4 and v6 point into the same storage, so it is cleared before the IPv6 try.
  literal = {};
  if (::inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    literal.length = sizeof(sockaddr_in6);
    addresses.push_back(literal);
    return addresses;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // Without a socket type, getaddrinfo may list the same address once for each type.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int code = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); code != 0)
    return fail(code);
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    // The copy below goes into a sockaddr_storage, so a longer entry would overrun it.
    if (entry->ai_addrlen > sizeof(sockaddr_storage) ||
        (entry->ai_family != AF_INET && entry->ai_family != AF_INET6))
      continue;
    SocketAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    addresses.push_back(address);
  }
  ::freeaddrinfo(found);
  // The filter above can drop every entry of a successful lookup; callers then get an error
  // instead of an empty list.
  if (addresses.empty())
    return fail(EAI_NONAME);
  return addresses;
}

Result<std::vector<SocketAddress>, ConnectError> resolve_host(const std::string& host, std::uint16_t port) {
  auto addresses = resolve_host_addresses(host, port);
  if (!addresses)
    return fail(ConnectError::ResolutionFailed);
  return std::move(addresses).value();
}

namespace {

bool cancelled(const CancelFlag& cancel) {
  // A null flag means that the caller cannot cancel. Relaxed order is enough because no other data
  // is read on the strength of the flag.
  return cancel && cancel->load(std::memory_order_relaxed);
}

enum class Attempt : std::uint8_t { Connected, Failed, Cancelled };

// One non-blocking connect, waited for in slices so that a cancel is seen
// within MAX_IO_SLICE even while one address takes its whole attempt time.
Attempt attempt_connect(int fd, const SocketAddress& address, MonotonicClock::time_point attempt_end,
                        const CancelFlag& cancel) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address.storage), address.length) == 0)
    return Attempt::Connected;
  if (errno == EINTR)
    return Attempt::Cancelled;
  // EINPROGRESS is the normal answer of a non-blocking connect that has begun; the loop below
  // waits for its end.
  if (errno != EINPROGRESS)
    return Attempt::Failed;
  for (;;) {
    if (cancelled(cancel))
      return Attempt::Cancelled;
    const auto now = MonotonicClock::now();
    if (now >= attempt_end)
      return Attempt::Failed;
    pollfd entry{fd, POLLOUT, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(slice_timeout(attempt_end - now).count()));
    // An interrupted poll is no failure: the loop goes round and looks at the flag and the clock
    // again.
    if (ready < 0 && errno != EINTR)
      return Attempt::Failed;
    if (ready > 0) {
      // Writability only says that the connect has ended. SO_ERROR tells whether it succeeded.
      int error = 0;
      socklen_t length = sizeof(error);
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
        return Attempt::Failed;
      return Attempt::Connected;
    }
  }
}

}  // namespace

Result<SharedSocket, ConnectError> connect_tcp(const std::vector<SocketAddress>& addresses,
                                               MonotonicTime deadline, const CancelFlag& cancel,
                                               const ConnectPolicy& policy) {
  if (addresses.empty())
    return fail(ConnectError::ConnectFailed);
  for (;;) {
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      if (cancelled(cancel))
        return fail(ConnectError::Cancelled);
      const auto now = MonotonicClock::now();
      if (now >= deadline)
        return fail(ConnectError::ConnectFailed);
      // With sharing, the time left is split among the addresses still to try. For three addresses
      // and 9 s, the first gets 3 s; if it fails at once, the second gets 9 / 2 = 4.5 s. The
      // divisor is at least 1, as i stays below the size. The policy's cap applies after the
      // split.
      Duration attempt = deadline - now;
      if (policy.share_time_left)
        attempt /= static_cast<Duration::rep>(addresses.size() - i);
      attempt = std::min(attempt, policy.attempt_cap);

      const auto& address = addresses[i];
      const int fd =
          ::socket(address.storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
      // One address whose socket cannot be created, for example for an unsupported family, does
      // not stop the others from being tried.
      if (fd < 0)
        continue;
      // The handle takes the descriptor before the attempt, so a failed attempt just drops the
      // handle and a successful one moves it to the caller.
      auto handle = std::make_shared<const SocketHandle>(fd);
      const Attempt outcome = attempt_connect(fd, address, now + attempt, cancel);
      if (outcome == Attempt::Cancelled)
        return fail(ConnectError::Cancelled);
      if (outcome == Attempt::Failed)
        continue;
      // TCP_NODELAY sends small writes without waiting for earlier ones to be acknowledged. A
      // failure here ends the whole call; the remaining addresses are not tried.
      const int one = 1;
      if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one)) != 0)
        return fail(ConnectError::SetupFailed);
      return SharedSocket(std::move(handle));
    }
    // Without a pause there is a single pass over the list.
    if (policy.pass_pause <= Duration::zero())
      return fail(ConnectError::ConnectFailed);
    const auto now = MonotonicClock::now();
    if (now >= deadline)
      return fail(ConnectError::ConnectFailed);
    // The sleep is cut to the time left: with 50 ms to go and a pause of 200 ms it asks for 50 ms,
    // and the deadline check of the next pass then ends the call.
    std::this_thread::sleep_for(std::min<Duration>(deadline - now, policy.pass_pause));
  }
}

}  // namespace torvelane::net
