/*
 * Checks threads that carry a full name for the program and a shortened one for the kernel, and
 * that stop on request. A body receives a stop token and must watch it itself; join_until waits up
 * to a deadline and reports whether the thread ended. Channels and atomics let the tests see what
 * happened inside the body.
 */
#include "foundation/named_thread.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <set>
#include <string>

#include "foundation/channel.hpp"

namespace torvelane::foundation {
namespace {

using namespace std::chrono_literals;

TEST(KernelThreadName, FitsFifteenBytesAndKeepsSiblingsDistinct) {
  const char* names[] = {
      "torvelane-market-engine",
      "torvelane-rithmic-provider",
      "torvelane-hyperliquid-catalog",
      "torvelane-hyperliquid-provider",
      "torvelane-rithmic-history",
      "torvelane-hyperliquid-history",
      "torvelane-engine-rithmic-network-monitor",
      "torvelane-engine-rithmic-power-monitor",
      "torvelane-engine-market-client",
      "torvelane-workspace-layout-client",
      "torvelane-update-client",
      "torvelane-update-restart-ack",
      "torvelane-account-client",
      "torvelane-account-poller",
      "torvelane-account-login",
      "torvelane-account-restore",
      "torvelane-account-profile-refresh",
      "torvelane-account-cached-expiry",
      "torvelane-account-revoke",
      "torvelane-open-browser",
      "torvelane-open-profile",
      "torvelane-user-notifications",
  };
  // insert() reports false for a name already present, which catches two long names shortened to
  // the same text.
  std::set<std::string> seen;
  for (const char* name : names) {
    const std::string kernel = kernel_thread_name(name);
    SCOPED_TRACE(name);
    // Linux allows 16 bytes for a thread name including the closing NUL, which leaves 15.
    EXPECT_LE(kernel.size(), 15u);
    EXPECT_FALSE(kernel.empty());
    EXPECT_TRUE(seen.insert(kernel).second) << kernel;
  }
  EXPECT_EQ(kernel_thread_name("torvelane-market-engine"), "market-engine");
  // Four parts of three letters and three hyphens make exactly 15 bytes, whereas "market-engine"
  // has 13 and stays whole.
  EXPECT_EQ(kernel_thread_name("torvelane-engine-rithmic-network-monitor"), "eng-rit-net-mon");
}

TEST(NamedThread, RunsUnderItsNamesAndStopsOnRequest) {
  // Room for 4 messages, so the two try_send calls below can't find the channel full.
  auto [tx, rx] = bounded_channel<std::string>(4);
  auto spawned =
      NamedThread::spawn("torvelane-market-engine", [tx = std::move(tx)](std::stop_token stop) mutable {
        char kernel[16] = {};
        pthread_getname_np(pthread_self(), kernel, sizeof kernel);
        (void)tx.try_send(std::string(current_thread_name()));
        (void)tx.try_send(std::string(kernel));
        // Keeps the body alive until the stop request, so that finished() is still false when
        // checked below.
        while (!stop.stop_requested())
          std::this_thread::sleep_for(1ms);
      });
  ASSERT_TRUE(spawned);
  NamedThread thread = std::move(spawned).value();
  EXPECT_EQ(thread.name(), "torvelane-market-engine");
  EXPECT_EQ(rx.recv_timeout(5s).value(), "torvelane-market-engine");
  EXPECT_EQ(rx.recv_timeout(5s).value(), "market-engine");
  EXPECT_FALSE(thread.finished());
  thread.request_stop();
  EXPECT_EQ(thread.join_until(Deadline::after(5s)), JoinOutcome::Joined);
  EXPECT_FALSE(thread.joinable());
}

TEST(NamedThread, JoinReportsTimeoutAndKeepsTheThread) {
  // Declared before the thread because the body reads it by reference until it ends.
  std::atomic<bool> release{false};
  auto thread = NamedThread::spawn("torvelane-test-stubborn", [&](std::stop_token) {
                  while (!release.load())
                    std::this_thread::sleep_for(1ms);
                }).value();
  // This body ignores its token, so the request alone can't end it and the 30ms join must time
  // out.
  thread.request_stop();
  EXPECT_EQ(thread.join_until(Deadline::after(30ms)), JoinOutcome::TimedOut);
  EXPECT_TRUE(thread.joinable());
  // Must come before the second join, which could otherwise not succeed.
  release = true;
  EXPECT_EQ(thread.join_until(Deadline::after(5s)), JoinOutcome::Joined);
}

TEST(NamedThread, JoinWithAnEndlessTimeoutWaitsForTheBody) {
  auto thread = NamedThread::spawn("torvelane-test-slow-exit", [](std::stop_token stop) {
                  while (!stop.stop_requested())
                    std::this_thread::sleep_for(1ms);
                  // Runs on after the stop request, so the join has something to wait for.
                  std::this_thread::sleep_for(20ms);
                }).value();
  thread.request_stop();
  // Adding the largest duration to the current time would overflow if done plainly; the deadline
  // must act as endless, not as already past.
  EXPECT_EQ(thread.join_until(Deadline::after(Duration::max())), JoinOutcome::Joined);
  EXPECT_TRUE(thread.finished());
}

TEST(NamedThread, RejectsUnprintableNames) {
  EXPECT_EQ(NamedThread::spawn("", [](std::stop_token) {}).error(), SpawnError::InvalidName);
  EXPECT_EQ(NamedThread::spawn("torvelane-a\nb", [](std::stop_token) {}).error(), SpawnError::InvalidName);
}

TEST(NamedThread, DestructorStopsAndJoins) {
  std::atomic<bool> ended{false};
  {
    auto thread = NamedThread::spawn("torvelane-test-scoped", [&](std::stop_token stop) {
                    while (!stop.stop_requested())
                      std::this_thread::sleep_for(1ms);
                    // Set after the loop, so it is true below just when the destructor has both
                    // requested the stop and waited for the body.
                    ended = true;
                  }).value();
  }
  EXPECT_TRUE(ended.load());
}

}  // namespace
}  // namespace torvelane::foundation
