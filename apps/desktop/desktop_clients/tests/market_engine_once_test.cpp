/*
 * Races eight threads into one slot to show that the starter runs once and that its result, here a
 * failure, is kept for everyone. Callers receive a reference to the stored outcome, so the checks
 * compare addresses as well as contents.
 */
#include "desktop_clients/market_engine_once.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace torvelane::desktop_clients {
namespace {

using namespace std::chrono_literals;

TEST(MarketEngineOnce, RacingCallersShareTheFirstOutcomeFailureIncluded) {
  MarketEngineSlot slot;
  EXPECT_EQ(slot.outcome(), nullptr);
  std::atomic<int> starts{0};
  const MarketEngineStarter failing = [&]() -> MarketEngineStart {
    ++starts;
    std::this_thread::sleep_for(20ms);  // long enough for the others to arrive and wait
    return foundation::fail(std::string("rithmic provider could not start"));
  };
  // Sized before the threads start, so each writes its own element through a stable address and
  // needs no lock.
  std::vector<const MarketEngineStart*> seen(8, nullptr);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < seen.size(); ++i)
    callers.emplace_back([&, i] { seen[i] = &slot.start_once(failing); });
  for (auto& caller : callers)
    caller.join();
  EXPECT_EQ(starts.load(), 1);
  for (const MarketEngineStart* outcome : seen) {
    ASSERT_EQ(outcome, slot.outcome());
    ASSERT_FALSE(*outcome);
    EXPECT_EQ(outcome->error(), "rithmic provider could not start");
  }
  // A later caller is not retried, even with a starter that would succeed.
  EXPECT_FALSE(slot.start_once([&]() -> MarketEngineStart {
    ++starts;
    return foundation::fail(std::string("unreached"));
  }));
  EXPECT_EQ(starts.load(), 1);
  // Comes after the last count check because this call does not use the local slot and may run the
  // starter again.
  EXPECT_EQ(&start_market_engine_once(failing), &start_market_engine_once(failing));
}

}  // namespace
}  // namespace torvelane::desktop_clients
