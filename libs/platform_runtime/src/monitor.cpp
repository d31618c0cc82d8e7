/*
 * Passes power and network notifications from callbacks to a waiter. A callback records the news
 * in a shared atomic and then sends a token through a one-slot channel; the waiter wakes on the
 * token and takes the news out of the atomic. A stop request uses the same channel but its own
 * flag. The registration keeps the callback's context alive until the subscription has been
 * withdrawn.
 */
#include "platform_runtime/monitor.hpp"

#include <mutex>
#include <vector>

namespace torvelane::platform_runtime {

namespace {

// What a refused withdrawal leaves behind stays reachable from here until the
// process ends: the watcher may still call in with it.
void keep_for_process_lifetime(std::shared_ptr<void> kept) {
  // Allocated and never deleted, so no static destructor frees the kept parts while a late
  // callback could still use them.
  static std::mutex* const mutex = new std::mutex;
  static std::vector<std::shared_ptr<void>>* const kept_parts = new std::vector<std::shared_ptr<void>>;
  std::lock_guard lock(*mutex);
  kept_parts->push_back(std::move(kept));
}

}  // namespace

void signal_monitor_change(MonitorSignalSender& sender) {
  // Full means a wake-up is already pending; Disconnected means nobody waits.
  (void)sender.try_send(MonitorToken{});
}

void power_event_callback(MonitorCallbackContext* context, PowerEvent event) {
  switch (event) {
    case PowerEvent::Suspend:
      // A plain store drops a resume still pending from before, while the resume below adds its
      // bit. Suspend then resume therefore leaves both bits; resume then suspend leaves only the
      // suspend.
      context->state->store(POWER_SUSPEND_PENDING, std::memory_order_release);
      break;
    case PowerEvent::ResumeAutomatic:
      context->state->fetch_or(POWER_RESUME_PENDING, std::memory_order_acq_rel);
      break;
    case PowerEvent::Other:
      return;
  }
  signal_monitor_change(context->signal);
}

void network_hint_callback(MonitorCallbackContext* context, ConnectivityLevel level) {
  context->state->store(level == ConnectivityLevel::InternetAccess ? NETWORK_INTERNET : NETWORK_NO_INTERNET,
                        std::memory_order_release);
  signal_monitor_change(context->signal);
}

MonitorRegistration& MonitorRegistration::operator=(MonitorRegistration&& other) noexcept {
  if (this != &other) {
    release();
    subscription_ = std::move(other.subscription_);
    context_ = std::move(other.context_);
  }
  return *this;
}

void MonitorRegistration::release() noexcept {
  if (subscription_ == nullptr) {
    context_.reset();
    return;
  }
  if (subscription_->withdraw()) {
    subscription_.reset();
    context_.reset();
    return;
  }
  keep_for_process_lifetime(std::shared_ptr<MonitorSubscription>(std::move(subscription_)));
  keep_for_process_lifetime(std::move(context_));
}

void MonitorStopHandle::request_stop() {
  // The flag is set before the wake-up; in the other order the waiter could wake, see false and go
  // back to waiting.
  if (stop_)
    stop_->store(true, std::memory_order_release);
  if (signal_)
    signal_monitor_change(*signal_);
}

void MonitorStopHandle::release() {
  stop_.reset();
  signal_.reset();
}

foundation::Result<void, foundation::RecvError> MonitorWaiter::wait_for_signal() {
  if (!signal_)
    return foundation::fail(foundation::RecvError::Disconnected);
  auto token = signal_->recv();
  if (!token)
    return foundation::fail(token.error());
  return {};
}

std::optional<PowerChange> MonitorWaiter::take_power_change() {
  std::uint8_t current = state_->load(std::memory_order_acquire);
  for (;;) {
    if ((current & POWER_SUSPEND_PENDING) != 0) {
      // A failed exchange reloads current and the loop decides again. Only the suspend bit is
      // cleared, so with both bits set the first call returns Suspend and the second Resume.
      if (state_->compare_exchange_weak(current, current & ~POWER_SUSPEND_PENDING, std::memory_order_acq_rel))
        return PowerChange::Suspend;
    } else if ((current & POWER_RESUME_PENDING) != 0) {
      if (state_->compare_exchange_weak(current, 0, std::memory_order_acq_rel))
        return PowerChange::Resume;
    } else {
      return std::nullopt;
    }
  }
}

std::optional<bool> MonitorWaiter::take_network_change() {
  // Reading and resetting in one step reports a hint at most once; of several hints between two
  // calls, only the last is seen.
  switch (state_->exchange(NETWORK_NO_NEWS, std::memory_order_acq_rel)) {
    case NETWORK_NO_INTERNET:
      return false;
    case NETWORK_INTERNET:
      return true;
    default:
      return std::nullopt;
  }
}

void MonitorWaiter::release() {
  state_.reset();
  stop_.reset();
  signal_.reset();
}

MonitorParts create_monitor_parts() {
  auto state = std::make_shared<MonitorState>(0);
  auto stop = std::make_shared<MonitorStopFlag>(false);
  // One slot is enough because the token carries no data: the news itself waits in the atomics.
  auto [sender, receiver] = foundation::bounded_channel<MonitorToken>(1);
  auto context = std::make_shared<MonitorCallbackContext>(MonitorCallbackContext{sender, state});
  return MonitorParts{MonitorStopHandle(stop, sender), MonitorWaiter(state, stop, std::move(receiver)),
                      std::move(context)};
}

}  // namespace torvelane::platform_runtime
