/*
 * Checks how closing panes wait for their workers to let go of their sessions. Retiring a handle
 * yields a request, start turns it into a wait, and run_market_worker_retirement takes all waits
 * together and reports one result. A wait ends when the worker's session acknowledges or is
 * destroyed, and otherwise runs into the shared deadline.
 */
#include "market_worker/retirement_waits.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace torvelane::market_worker {
namespace {

using std::chrono::steady_clock;

// The consumer number is passed in two places, so sessions within one test differ in both.
std::pair<MarketSessionHandle, MarketSession> session(std::uint64_t consumer) {
  return build_market_session(1, consumer, default_rithmic_instrument("MNQ"), consumer, 1, std::nullopt, 1);
}

// Destroying a session counts as retiring it, as c shows without an acknowledgement. The limit of
// one second lies well below the deadline measured in the next test.
TEST(RetirementWaits, AcknowledgedOrGoneSessionsRetireAtOnce) {
  auto [a, a_session] = session(1);
  auto [b, b_session] = session(2);
  auto [c, c_session] = session(3);
  std::vector<SessionRetirementWait> waits;
  for (auto* handle : {&a, &b, &c}) {
    auto started = SessionRetirementWait::start(std::move(*handle->retire()));
    ASSERT_TRUE(started);
    waits.push_back(std::move(*started));
  }
  a_session.acknowledge_retirement();
  b_session.acknowledge_retirement();
  { auto gone = std::move(c_session); }
  const auto start = steady_clock::now();
  EXPECT_TRUE(run_market_worker_retirement(std::move(waits)));
  EXPECT_LT(steady_clock::now() - start, std::chrono::milliseconds(1000));
}

TEST(RetirementWaits, StalledWorkerMissesTheDeadlineOnceForAllWaitsTogether) {
  // The stalled session object must stay alive to the end of the test, because destroying it would
  // complete the wait.
  auto [early, early_session] = session(1);
  auto [a, a_session] = session(2);
  auto [b, b_session] = session(3);
  // A pane closed earlier whose worker never answered.
  auto stalled = SessionRetirementWait::start(std::move(*early.retire()));
  ASSERT_TRUE(stalled);
  std::vector<SessionRetirementWait> waits;
  waits.push_back(std::move(*stalled));
  for (auto* handle : {&a, &b}) {
    auto started = SessionRetirementWait::start(std::move(*handle->retire()));
    ASSERT_TRUE(started);
    waits.push_back(std::move(*started));
  }
  a_session.acknowledge_retirement();
  b_session.acknowledge_retirement();
  const auto start = steady_clock::now();
  auto outcome = run_market_worker_retirement(std::move(waits));
  const auto waited = steady_clock::now() - start;
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "desktop market worker did not retire before its deadline");
  // The waits ran side by side: one deadline, not three.
  EXPECT_GE(waited, std::chrono::milliseconds(1900));
  EXPECT_LT(waited, std::chrono::milliseconds(3500));
  // A handle can be retired once; a second call yields no request, even though the first wait
  // timed out.
  EXPECT_FALSE(early.retire().has_value());
}

}  // namespace
}  // namespace torvelane::market_worker
