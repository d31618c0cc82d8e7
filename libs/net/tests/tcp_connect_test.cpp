/*
 * Exercises name resolution and TCP connecting against loopback peers. A bound listener plays the
 * reachable address and a closed port the refusing one, so each outcome depends on the address
 * list, the policy, the deadline and the cancel flag handed to the connect call. The policies are
 * told apart by elapsed time as much as by the error, since both end in the same failure.
 */
#include "net/tcp_connect.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>

#include "loopback.hpp"

namespace torvelane::net {
namespace {

using namespace std::chrono_literals;
using foundation::MonotonicClock;

std::uint16_t port_of(const SocketAddress& address) {
  // Right only for an IPv4 address, so callers check the family first. The port is stored in
  // network byte order.
  return ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port);
}

TEST(ResolveHost, LiteralAddressesResolveToThemselves) {
  auto v4 = resolve_host("127.0.0.1", 8443);
  ASSERT_TRUE(v4.has_value());
  ASSERT_EQ(v4->size(), 1u);
  EXPECT_EQ(v4->front().storage.ss_family, AF_INET);
  EXPECT_EQ(port_of(v4->front()), 8443);
  auto v6 = resolve_host("::1", 443);
  ASSERT_TRUE(v6.has_value());
  ASSERT_EQ(v6->size(), 1u);
  EXPECT_EQ(v6->front().storage.ss_family, AF_INET6);
}

TEST(ConnectTcp, SkipsARefusingAddressAndSetsNoDelay) {
  test::LoopbackListener listener;
  // The refusing address comes first: were the listener first, the connect would succeed without
  // ever moving on.
  const std::vector addresses{test::loopback_address(test::closed_port()),
                              test::loopback_address(listener.port())};
  auto socket = connect_tcp(addresses, MonotonicClock::now() + 5s, nullptr, ConnectPolicy::one_pass(5s));
  ASSERT_TRUE(socket.has_value());
  int no_delay = 0;
  socklen_t length = sizeof(no_delay);
  ASSERT_EQ(::getsockopt((*socket)->fd(), IPPROTO_TCP, TCP_NODELAY, &no_delay, &length), 0);
  EXPECT_EQ(no_delay, 1);
}

TEST(ConnectTcp, OnePassFailsAtOnceWhenEveryAddressRefuses) {
  const std::vector addresses{test::loopback_address(test::closed_port())};
  const auto start = MonotonicClock::now();
  auto socket = connect_tcp(addresses, start + 5s, nullptr, ConnectPolicy::one_pass(5s));
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error(), ConnectError::ConnectFailed);
  // The deadline lies 5s ahead, so ending within 1s shows that one pass does not wait it out.
  EXPECT_LT(MonotonicClock::now() - start, 1s);
}

TEST(ConnectTcp, SharedPassesRetryARefusingAddressUntilTheDeadline) {
  const auto port = test::closed_port();
  const std::vector addresses{test::loopback_address(port)};
  const auto start = MonotonicClock::now();
  auto socket = connect_tcp(addresses, start + 350ms, nullptr, ConnectPolicy::shared_passes(1s, 100ms));
  const auto elapsed = MonotonicClock::now() - start;
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error(), ConnectError::ConnectFailed);
  // The lower bound rules out giving up at the first refusal; the upper one leaves 250ms for a
  // late wake-up.
  EXPECT_GE(elapsed, 350ms);
  EXPECT_LT(elapsed, 600ms);
}

TEST(ConnectTcp, ASetCancelFlagStopsBeforeAnyAttempt) {
  test::LoopbackListener listener;
  // The listener would accept, so only the flag can make this fail.
  auto cancel = std::make_shared<std::atomic<bool>>(true);
  auto socket = connect_tcp({test::loopback_address(listener.port())}, MonotonicClock::now() + 5s, cancel,
                            ConnectPolicy::one_pass(5s));
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error(), ConnectError::Cancelled);
}

}  // namespace
}  // namespace torvelane::net
