/*
 * Delivers provider events into a bounded queue and wakes the coordinator after each one that is
 * queued. A full queue makes the sender pause and try again, while the stop flag or a vanished
 * receiver ends the loop with Stopped.
 */
#include "market_runtime/provider_messages.hpp"

#include <thread>

#include "market_runtime/engine_command.hpp"

namespace torvelane::market_runtime {

namespace {

constexpr std::chrono::milliseconds FULL_QUEUE_RETRY{1};

}  // namespace

ProviderEventSend send_provider_event(foundation::Sender<ProviderEvent>& queue, ProviderEvent event,
                                      const std::atomic<bool>& stop,
                                      foundation::Sender<EngineCommand>& commands) {
  for (;;) {
    // Tested before each attempt, so a queue that stays full delays shutdown by about one retry
    // pause at most.
    if (stop.load(std::memory_order_acquire))
      return ProviderEventSend::Stopped;
    auto sent = queue.try_send(std::move(event));
    if (sent) {
      wake_coordinator(commands);
      return ProviderEventSend::Sent;
    }
    if (sent.error() == foundation::TrySendError::Disconnected)
      return ProviderEventSend::Stopped;
    std::this_thread::sleep_for(FULL_QUEUE_RETRY);
  }
}

ProviderEventSend send_live_provider_event(foundation::Sender<ProviderEvent>& queue, ProviderEvent event,
                                           const std::atomic<bool>& stop,
                                           foundation::Sender<EngineCommand>& commands) {
  return send_provider_event(queue, std::move(event), stop, commands);
}

}  // namespace torvelane::market_runtime
