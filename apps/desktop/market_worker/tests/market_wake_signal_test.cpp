#include "market_worker/market_wake_signal.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "foundation/named_thread.hpp"

namespace torvelane::market_worker {
namespace {

TEST(MarketWakeSignal, AWakeSetsTheFlagAndCallsTheRegisteredWakerOnce) {
  auto signal = std::make_shared<MarketWakeSignal>();
  const MailboxWaker waker = make_market_drain_waker(signal);
  (*waker)();
  EXPECT_TRUE(signal->take_wake());
  EXPECT_FALSE(signal->take_wake());

  int calls = 0;
  auto earlier = std::make_shared<int>(1);
  auto later = std::make_shared<int>(10);
  const std::weak_ptr<int> earlier_held = earlier;
  const std::weak_ptr<int> later_held = later;
  signal->register_waker([&calls, held = std::move(earlier)] { calls += *held; });
  signal->register_waker([&calls, held = std::move(later)] { calls += *held; });
  EXPECT_TRUE(earlier_held.expired()) << "a replaced waker is released";
  (*waker)();
  (*waker)();
  EXPECT_EQ(calls, 10) << "the later registration replaces the earlier, and a waker is used once";
  EXPECT_TRUE(later_held.expired()) << "a used waker is released";
  EXPECT_TRUE(signal->take_wake());
}

// The UI side as the window's wake task runs it: look, register, look again,
// and only then sleep. Every wake the worker sends must end in a look that
// finds the flag set, however the two threads interleave.
TEST(MarketWakeSignal, NoWakeIsLostBetweenTheTwoLooks) {
  auto signal = std::make_shared<MarketWakeSignal>();
  const MailboxWaker waker = make_market_drain_waker(signal);
  constexpr int ROUNDS = 2000;
  std::atomic<int> seen{0};
  std::atomic<int> sent{0};
  std::atomic<bool> posted{false};
  auto ui_turn = [&] {
    for (;;) {
      if (signal->take_wake()) {
        seen.fetch_add(1);
        return;
      }
      signal->register_waker([&] { posted.store(true); });
      if (signal->take_wake()) {
        seen.fetch_add(1);
        return;
      }
      // Asleep until the registered waker posts the next turn.
      while (!posted.exchange(false))
        std::this_thread::yield();
    }
  };
  auto worker = foundation::NamedThread::spawn("wake-signal-test", [&](const std::stop_token&) {
    for (int i = 0; i < ROUNDS; ++i) {
      while (sent.load() != seen.load())
        std::this_thread::yield();
      sent.fetch_add(1);
      (*waker)();
    }
  });
  ASSERT_TRUE(worker.has_value());
  for (int i = 0; i < ROUNDS; ++i)
    ui_turn();
  EXPECT_EQ(seen.load(), ROUNDS);
}

}  // namespace
}  // namespace torvelane::market_worker
