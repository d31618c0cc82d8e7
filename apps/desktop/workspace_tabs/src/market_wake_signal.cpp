/*
 * Wakes a market drain through a flag and a one-shot waker: a wake sets the flag first, then
 * removes and calls the waker, if there is one.
 */
#include "workspace_tabs/market_wake_signal.hpp"

#include <utility>

namespace torvelane::workspace_tabs {

void MarketWakeSignal::wake_market_drain() {
  wake_requested_.store(true, std::memory_order_release);
  std::optional<Waker> waker;
  {
    std::lock_guard lock(mutex_);
    waker.swap(waker_);
  }
  // Called outside the lock: the waker may schedule work that registers again.
  if (waker)
    (*waker)();
}

bool MarketWakeSignal::register_waker(Waker waker) {
  {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
  }
  // Asked only after storing, because an earlier wake may have found no waker to call.
  return take_wake_request();
}

market_worker::MailboxWaker MarketWakeSignal::mailbox_waker(const std::shared_ptr<MarketWakeSignal>& signal) {
  return std::make_shared<const std::function<void()>>([signal] { signal->wake_market_drain(); });
}

}  // namespace torvelane::workspace_tabs
