/*
 * Waits, within a time limit, for market sessions to retire, with one thread for each wait. The
 * thread started by start stores its outcome in a state shared with the wait object, and await
 * joins the thread before reading it. run_market_worker_retirement goes through a batch and folds
 * any misses into one error.
 */
#include "market_worker/retirement_waits.hpp"

#include <chrono>

namespace torvelane::market_worker {

namespace {
// The wait ends by itself after RETIREMENT_WAIT; the slack only covers a
// loaded machine's scheduling.
constexpr foundation::Duration AWAIT_SLACK = std::chrono::seconds(1);
}  // namespace

foundation::Result<SessionRetirementWait, std::string> SessionRetirementWait::start(
    RetirementReceiver receiver) {
  auto state = std::make_shared<State>();
  // The shared optional keeps the lambda copyable although the receiver itself is moved out.
  auto shared_receiver = std::make_shared<std::optional<RetirementReceiver>>(std::move(receiver));
  auto spawned = foundation::NamedThread::spawn(
      std::string(RETIREMENT_WAIT_THREAD), [state, shared_receiver](std::stop_token) {
        auto taken = std::move(**shared_receiver);
        shared_receiver->reset();
        state->retired.store(MarketSessionHandle::wait_for_retirement(std::move(taken)),
                             std::memory_order_release);
      });
  if (!spawned)
    return foundation::fail(std::string(foundation::message(spawned.error())));
  return SessionRetirementWait(std::move(*spawned), std::move(state));
}

bool SessionRetirementWait::await() {
  if (!thread_.joinable())
    return state_ && state_->retired.load(std::memory_order_acquire);
  if (thread_.join_until(foundation::Deadline::after(RETIREMENT_WAIT + AWAIT_SLACK)) ==
      foundation::JoinOutcome::TimedOut) {
    // The late thread co-owns the state, so it can still store its result after this object is
    // gone.
    thread_.detach();
    return false;
  }
  return state_->retired.load(std::memory_order_acquire);
}

foundation::Result<void, std::string> run_market_worker_retirement(std::vector<SessionRetirementWait> waits) {
  bool missed = false;
  // A miss does not end the loop, so the remaining waits still get their turn.
  for (auto& wait : waits) {
    if (!wait.await())
      missed = true;
  }
  waits.clear();
  if (missed)
    return foundation::fail(std::string(RETIREMENT_DEADLINE_MISSED));
  return {};
}

}  // namespace torvelane::market_worker
