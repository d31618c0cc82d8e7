// The one wake signal of a terminal window, shared by the UI thread and the
// market worker thread: a flag the worker raises when a pane's mailbox has
// news, and the waker of the one UI task waiting for it, under a lock. The
// worker sets the flag before it looks for the waker and the UI task looks
// at the flag again after it registers, so a wake between the two looks is
// never lost.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "market_worker/presentation_mailbox.hpp"

namespace torvelane::workspace_tabs {

class MarketWakeSignal {
 public:
  using Waker = std::function<void()>;

  // Raises the flag and wakes the registered task, once; any thread.
  void wake_market_drain();

  // UI side. Takes the flag, leaving it clear; whether it was set.
  bool take_wake_request() { return wake_requested_.exchange(false, std::memory_order_acq_rel); }
  // Registers the task's waker in place of any earlier one, then takes the
  // flag once more: true when a wake came in meanwhile, so the caller must
  // not wait (the waker stays registered and may still run once).
  bool register_waker(Waker waker);

  // What every pane's mailbox calls: wake_market_drain on `signal`.
  static market_worker::MailboxWaker mailbox_waker(const std::shared_ptr<MarketWakeSignal>& signal);

 private:
  std::mutex mutex_;
  std::optional<Waker> waker_;
  std::atomic<bool> wake_requested_{false};
};

}  // namespace torvelane::workspace_tabs
