/*
 * Drives the monitor callbacks by hand and checks what the waiters and monitors report. A callback
 * records its news in the context's shared state and sends a token through a channel; the waiter
 * wakes on the token and takes the news out of the state, so tokens may collapse without losing
 * the latest news. A registration owns the context together with the watcher's subscription, and
 * the release tests check whether the context is freed or kept when the monitor goes away.
 */
#include "platform_runtime/monitor.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "foundation/deadline.hpp"

namespace torvelane::platform_runtime {
namespace {

using namespace std::chrono_literals;

// A watcher's subscription whose withdrawal succeeds or is refused as told.
class TestSubscription final : public MonitorSubscription {
 public:
  // The counter belongs to the test and must outlive the subscription; it can still be read after
  // the subscription is destroyed.
  TestSubscription(bool accept, int* withdrawals) : accept_(accept), withdrawals_(withdrawals) {}
  bool withdraw() noexcept override {
    ++*withdrawals_;
    return accept_;
  }

 private:
  bool accept_;
  int* withdrawals_;
};

// Takes changes until none is left, keeping the order in which the waiter hands them out.
std::vector<PowerChange> drain_power(MonitorWaiter& waiter) {
  std::vector<PowerChange> changes;
  while (auto change = waiter.take_power_change())
    changes.push_back(*change);
  return changes;
}

TEST(MonitorCallbacks, PowerNewsIsReportedSuspendFirstAndASuspendDropsAPendingResume) {
  struct Case {
    const char* name;
    std::vector<PowerEvent> events;
    std::uint8_t state;
    std::vector<PowerChange> reported;
  };
  // As the rows show, state 1 is a pending suspend, 2 a pending resume and 3 both. A resume
  // followed by a suspend gives 1, not 3, because the earlier resume no longer describes the
  // machine; the reverse order keeps both.
  const Case cases[] = {
      {"suspend then resume",
       {PowerEvent::Suspend, PowerEvent::ResumeAutomatic},
       3,
       {PowerChange::Suspend, PowerChange::Resume}},
      {"resume then suspend", {PowerEvent::ResumeAutomatic, PowerEvent::Suspend}, 1, {PowerChange::Suspend}},
      {"resume alone", {PowerEvent::ResumeAutomatic}, 2, {PowerChange::Resume}},
      {"other event", {PowerEvent::Other}, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parts = create_monitor_parts();
    for (const auto event : c.events)
      power_event_callback(parts.context.get(), event);
    EXPECT_EQ(parts.context->state->load(), c.state);
    EXPECT_EQ(drain_power(parts.waiter), c.reported);
    // Taking the changes must also clear them from the state, or the same news would be reported
    // again.
    EXPECT_EQ(parts.context->state->load(), 0);
  }
}

TEST(MonitorCallbacks, OnlyTheLastNetworkHintCountsAndOnlyFullInternetIsOnline) {
  struct Case {
    std::vector<ConnectivityLevel> hints;
    bool online;
  };
  // The two rows with two hints show that the later one replaces the earlier: internet access
  // followed by none is offline. Constrained access counts as offline too.
  const Case cases[] = {
      {{ConnectivityLevel::InternetAccess}, true},
      {{ConnectivityLevel::ConstrainedInternetAccess}, false},
      {{ConnectivityLevel::LocalAccess}, false},
      {{ConnectivityLevel::Unknown}, false},
      {{ConnectivityLevel::Hidden}, false},
      {{ConnectivityLevel::None, ConnectivityLevel::InternetAccess}, true},
      {{ConnectivityLevel::InternetAccess, ConnectivityLevel::None}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.hints.back()));
    auto parts = create_monitor_parts();
    for (const auto hint : c.hints)
      network_hint_callback(parts.context.get(), hint);
    // The result is an optional bool, so "offline" (false) is news and differs from "no news"
    // (nullopt). Two hints must still leave nothing for the second take.
    EXPECT_EQ(parts.waiter.take_network_change(), c.online);
    EXPECT_EQ(parts.waiter.take_network_change(), std::nullopt);
  }
}

TEST(MonitorCallbacks, SignalsCollapseIntoOneWakeUpAndOtherPowerEventsWakeNobody) {
  auto parts = create_monitor_parts();
  power_event_callback(parts.context.get(), PowerEvent::Other);
  // Relies on one pending token filling the channel: a send that succeeds shows that the ignored
  // event had left none.
  EXPECT_TRUE(parts.context->signal.try_send(MonitorToken{})) << "an ignored event left a wake-up token";
  // A context built by hand gives the test the receiving end itself. With room for one token, the
  // second and third callbacks meet a full channel and must return at once; blocking would hang
  // this single thread.
  auto [sender, receiver] = foundation::bounded_channel<MonitorToken>(1);
  MonitorCallbackContext context{sender, std::make_shared<MonitorState>(0)};
  network_hint_callback(&context, ConnectivityLevel::None);
  network_hint_callback(&context, ConnectivityLevel::InternetAccess);
  power_event_callback(&context, PowerEvent::Suspend);
  EXPECT_TRUE(receiver.try_recv());
  EXPECT_EQ(receiver.try_recv().error(), foundation::TryRecvError::Empty);
}

TEST(MonitorWaiter, WakesOnSignalAndOnStopRequest) {
  auto parts = create_monitor_parts();
  // The thread holds its own share of the context. Its signal may come before or after the wait
  // begins, since the token stays in the channel until it is received.
  std::thread watcher(
      [context = parts.context] { power_event_callback(context.get(), PowerEvent::Suspend); });
  ASSERT_TRUE(parts.waiter.wait_for_signal());
  watcher.join();
  EXPECT_EQ(parts.waiter.take_power_change(), PowerChange::Suspend);
  EXPECT_FALSE(parts.waiter.stop_requested());

  std::thread stopper([&] { parts.stop_handle.request_stop(); });
  ASSERT_TRUE(parts.waiter.wait_for_signal());
  stopper.join();
  // A stop wakes the same wait as a signal does, so a caller has to ask stop_requested() to tell
  // them apart.
  EXPECT_TRUE(parts.waiter.stop_requested());
}

// A notification of the availability last reported is taken and passed
// over: the wait goes on to the next change, and a stop ends it.
TEST(NetworkMonitor, ReportsOnlyAChangeOfAvailability) {
  auto parts = create_monitor_parts();
  // The pointer, the state and the stop handle are taken out first, because `parts` is moved into
  // the monitor below; the registration then keeps the context alive.
  MonitorCallbackContext* context = parts.context.get();
  const std::shared_ptr<MonitorState> state = context->state;
  MonitorStopHandle stop = parts.stop_handle;
  // The final `true` is the availability taken as already reported, so the first hint, internet
  // access, is no change.
  NetworkMonitor monitor(std::move(parts.stop_handle), std::move(parts.waiter),
                         NetworkRegistration(nullptr, std::move(parts.context)), true);
  network_hint_callback(context, ConnectivityLevel::InternetAccess);
  auto change = std::async(std::launch::async, [&monitor] { return monitor.wait_for_change(); });
  // Once the repeated news has been taken, the next hint is a change.
  const auto deadline = foundation::Deadline::after(5s);
  // Without this wait the second hint could overwrite the first before it was taken, and the test
  // would pass without the repeated news ever being skipped. The deadline keeps a failure from
  // looping for ever.
  while (state->load() != NETWORK_NO_NEWS && !deadline.expired())
    std::this_thread::yield();
  network_hint_callback(context, ConnectivityLevel::LocalAccess);
  const auto reported = change.get();
  ASSERT_TRUE(reported);
  EXPECT_FALSE(*reported);

  stop.request_stop();
  // The stop was requested before this call, so the wait must end with Stopped instead of
  // blocking.
  EXPECT_EQ(monitor.wait_for_change().error(), MonitorWaitEnd::Stopped);
}

TEST(MonitorRelease, AnAcceptedWithdrawalFreesTheContext) {
  auto parts = create_monitor_parts();
  int withdrawals = 0;
  // A weak pointer watches the context without keeping it alive. The shared pointer itself moves
  // into the registration, so expiry shows that the monitor let go of it.
  std::weak_ptr<MonitorCallbackContext> context = parts.context;
  {
    PowerMonitor monitor(
        std::move(parts.stop_handle), std::move(parts.waiter),
        PowerRegistration(std::make_unique<TestSubscription>(true, &withdrawals), std::move(parts.context)));
    drop_power_monitor(std::move(monitor));
  }
  EXPECT_EQ(withdrawals, 1);
  EXPECT_TRUE(context.expired());
}

// The watcher may still call in after a refused withdrawal: the context it
// holds must stay valid, and a late callback must find a closed channel.
TEST(MonitorRelease, ARefusedWithdrawalKeepsTheContextUsableForLateCallbacks) {
  auto parts = create_monitor_parts();
  int withdrawals = 0;
  std::weak_ptr<MonitorCallbackContext> context = parts.context;
  MonitorCallbackContext* watcher_pointer = parts.context.get();
  drop_network_monitor(
      NetworkMonitor(std::move(parts.stop_handle), std::move(parts.waiter),
                     NetworkRegistration(std::make_unique<TestSubscription>(false, &withdrawals),
                                         std::move(parts.context))));
  EXPECT_EQ(withdrawals, 1);
  // The raw pointer is used below, so the test must end here if the context is already gone.
  ASSERT_FALSE(context.expired());
  std::thread late(
      [watcher_pointer] { network_hint_callback(watcher_pointer, ConnectivityLevel::InternetAccess); });
  late.join();
  // The late callback still records its news in the state although no waiter will read it. The
  // channel reports Disconnected because its receiving end went away with the monitor.
  EXPECT_EQ(watcher_pointer->state->load(), NETWORK_INTERNET);
  EXPECT_EQ(watcher_pointer->signal.try_send(MonitorToken{}).error(), foundation::TrySendError::Disconnected);
}

TEST(MonitorRelease, ARegistrationIsWithdrawnOnceEvenWhenDroppedOnAnErrorPath) {
  int withdrawals = 0;
  {
    auto parts = create_monitor_parts();
    PowerRegistration registration(std::make_unique<TestSubscription>(true, &withdrawals), parts.context);
    // Three steps could withdraw here: the explicit release and the destructors of both the
    // moved-to and the moved-from registration. The counter must still end at 1.
    PowerRegistration moved = std::move(registration);
    moved.release();
  }
  EXPECT_EQ(withdrawals, 1);
}

}  // namespace
}  // namespace torvelane::platform_runtime
