/*
 * Checks name resolution on a worker that takes requests over a channel and answers each through
 * the reply channel inside the request. A scripted lookup function makes the worker's limits and
 * failures repeatable, and the system lookup is tried with IP literals, which need no name server.
 * The last test covers the process-wide shared resolver.
 */
#include "rithmic_protocol/name_resolver.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

namespace torvelane::rithmic_protocol {
namespace {

using namespace std::chrono_literals;

// Takes the address and port in host byte order and stores them in network order; v4_of reverses
// this for the address.
net::SocketAddress v4_address(std::uint32_t host_order, std::uint16_t port) {
  net::SocketAddress address;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
  v4->sin_family = AF_INET;
  v4->sin_addr.s_addr = htonl(host_order);
  v4->sin_port = htons(port);
  address.length = sizeof(sockaddr_in);
  return address;
}

std::uint32_t v4_of(const net::SocketAddress& address) {
  return ntohl(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr.s_addr);
}

// The reply channel has room for one answer. If none comes within 5 seconds, the test is marked
// failed and code -1 is returned, so the caller can still inspect a result.
ResolveResult ask(ResolverSender& resolver, std::string host, std::uint16_t port = 443) {
  auto [reply, answer] = foundation::bounded_channel<ResolveResult>(1);
  EXPECT_TRUE(resolver.send(ResolveRequest{std::move(reply), std::move(host), port}));
  auto result = answer.recv_timeout(5s);
  EXPECT_TRUE(result);
  return result ? std::move(*result) : foundation::fail(ResolveError{-1});
}

// Stands in for the system resolver: "many" has 20 addresses, "slow" answers
// late, anything else is unknown.
ResolveResult scripted_resolver(const std::string& host, std::uint16_t port) {
  if (host == "many") {
    std::vector<net::SocketAddress> addresses;
    for (std::uint32_t i = 1; i <= 20; ++i)
      addresses.push_back(v4_address(0x0a000000 + i, port));
    return addresses;
  }
  if (host == "slow") {
    std::this_thread::sleep_for(200ms);
    return std::vector<net::SocketAddress>{v4_address(0x7f000001, port)};
  }
  return foundation::fail(ResolveError{EAI_NONAME});
}

TEST(NameResolver, KeepsTheFirstSixteenAndServesOnAfterFailuresAndDepartedRequesters) {
  auto resolver = start_name_resolver(scripted_resolver);
  ASSERT_TRUE(resolver);

  const auto many = ask(*resolver, "many", 7000);
  ASSERT_TRUE(many);
  ASSERT_EQ(many->size(), MAX_RESOLVED_ADDRESSES);
  // The kept addresses must be the first sixteen in their original order: index 0 is 0x0a000001
  // and index 15 is 0x0a000010.
  for (std::size_t i = 0; i < many->size(); ++i)
    EXPECT_EQ(v4_of((*many)[i]), 0x0a000001u + i);

  const auto unknown = ask(*resolver, "unknown.invalid");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().code, EAI_NONAME);

  {
    // Gives up before the answer: the late answer is dropped on the thread.
    auto [reply, answer] = foundation::bounded_channel<ResolveResult>(1);
    // The receiving end is destroyed at the close of this block, while the lookup sleeps for 200
    // ms. The next request shows that the worker outlives the failed delivery.
    ASSERT_TRUE(resolver->send(ResolveRequest{std::move(reply), "slow", 1}));
  }
  EXPECT_TRUE(ask(*resolver, "many"));
}

TEST(NameResolver, IpLiteralsResolveToThemselves) {
  const auto v4 = resolve_with_system("127.0.0.1", 8443);
  ASSERT_TRUE(v4);
  ASSERT_EQ(v4->size(), 1u);
  EXPECT_EQ(v4_of(v4->front()), 0x7f000001u);
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&v4->front().storage)->sin_port), 8443);

  const auto v6 = resolve_with_system("::1", 443);
  ASSERT_TRUE(v6);
  ASSERT_EQ(v6->size(), 1u);
  EXPECT_EQ(v6->front().storage.ss_family, AF_INET6);
}

// Reads thread names from Linux's /proc, one comm file per thread, and reports false if the task
// directory cannot be opened.
bool thread_named(std::string_view name) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr)
    return false;
  bool found = false;
  while (const dirent* entry = ::readdir(tasks)) {
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string text;
    if (std::getline(comm, text) && text == name)
      found = true;
  }
  ::closedir(tasks);
  return found;
}

TEST(NameResolver, TheSharedResolverStartsOnceAndIsNamed) {
  const auto& first = shared_name_resolver();
  ASSERT_TRUE(first);
  // Equal addresses show that both calls return the same object rather than a second resolver.
  EXPECT_EQ(&shared_name_resolver(), &first);
  EXPECT_TRUE(thread_named("rithmic-dns"));
  // The shared sender is const and ask() needs a mutable one, so a copy is used.
  ResolverSender sender = *first;
  const auto local = ask(sender, "127.0.0.1");
  ASSERT_TRUE(local);
  EXPECT_EQ(local->size(), 1u);
}

}  // namespace
}  // namespace torvelane::rithmic_protocol
