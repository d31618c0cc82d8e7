#include "market_worker/market_wake_signal.hpp"

#include <utility>

namespace torvelane::market_worker {

void MarketWakeSignal::wake() {
  wake_requested_.store(true, std::memory_order_release);
  std::optional<UiWaker> taken;
  {
    std::lock_guard lock(mutex_);
    taken = std::exchange(waker_, std::nullopt);
  }
  // Called with the lock released: the waker may post to the UI thread,
  // which registers the next one under this lock.
  if (taken && *taken)
    (*taken)();
}

void MarketWakeSignal::register_waker(UiWaker waker) {
  std::optional<UiWaker> replaced;
  {
    std::lock_guard lock(mutex_);
    replaced = std::exchange(waker_, std::move(waker));
  }
}

MailboxWaker make_market_drain_waker(std::shared_ptr<MarketWakeSignal> signal) {
  return std::make_shared<const std::function<void()>>([signal = std::move(signal)] { signal->wake(); });
}

}  // namespace torvelane::market_worker
