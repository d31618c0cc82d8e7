// MarketWakeSignal: how the market worker tells the UI thread that a pane's
// mailbox has news, one per terminal window. Every pane's mailbox waker is
// the same closure over one shared signal; it sets the flag first and then
// takes the UI's registered one-shot waker under the lock, while the UI's
// wake task registers under that lock and looks at the flag again, so a
// wake between its two looks is never lost.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "market_worker/presentation_mailbox.hpp"

namespace torvelane::market_worker {

class MarketWakeSignal {
 public:
  using UiWaker = std::function<void()>;

  // Any thread: sets the flag, then wakes and releases the registered waker.
  void wake();
  // UI thread: clears the flag and says whether it was set.
  bool take_wake() { return wake_requested_.exchange(false, std::memory_order_acq_rel); }
  // UI thread: the waker to call at the next wake, replacing an earlier one.
  void register_waker(UiWaker waker);

 private:
  std::mutex mutex_;
  std::optional<UiWaker> waker_;
  std::atomic<bool> wake_requested_{false};
};

// wake_market_drain: the mailbox waker every pane of the window shares.
MailboxWaker make_market_drain_waker(std::shared_ptr<MarketWakeSignal> signal);

}  // namespace torvelane::market_worker
