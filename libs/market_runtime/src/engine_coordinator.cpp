#include "market_runtime/engine_coordinator.hpp"

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace torvelane::market_runtime {

void EngineCoordinator::recover_overflowed_series_queues() {
  std::vector<market_engine::ConsumerId> overflowed;
  for (const auto& [consumer, outbox] : outboxes) {
    if (outbox.series_queue_overflowed()) {
      overflowed.push_back(consumer);
    }
  }
  for (const auto consumer : overflowed) {
    const auto* entry = engine.find_consumer(consumer);
    if (entry == nullptr || !entry->series) {
      if (auto found = outboxes.find(consumer); found != outboxes.end()) {
        found->second.clear_series_queue();
      }
      continue;
    }
    const market_engine::SeriesDefinition selected = *entry->series;
    auto snapshot = engine.take_series_bars(consumer, selected);
    if (!snapshot.has_value()) {
      std::fprintf(stderr, "%s%s\n", std::string(OVERFLOW_RECOVERY_FAILED).c_str(),
                   snapshot.error().display().c_str());
    } else if (snapshot.value() && snapshot.value()->consumer == consumer) {
      if (auto found = outboxes.find(consumer); found != outboxes.end()) {
        found->second.replace_series_queue_with_snapshot(std::move(*snapshot.value()));
      }
    }
    if (auto found = outboxes.find(consumer); found != outboxes.end()) {
      found->second.clear_series_overflow();
    }
  }
}

void EngineCoordinator::stop_providers() {
  stop_provider_runtimes(history_cancel_flags, providers);
}

void EngineCoordinator::dispatch(EngineCommand command) {
  switch (command.kind()) {
    case EngineCommandKind::Wake:
      // The wake-up has done its work by ending the wait.
      return;
    default:
      // No handler runs here yet: the command is released with its reply
      // sender, so its caller is told the coordinator did not reply.
      return;
  }
}

void EngineCoordinator::run(EngineCommandReceiver& commands, const StopFlag& stop) {
  for (;;) {
    if (stop->load(std::memory_order_acquire)) {
      break;
    }
    recover_overflowed_series_queues();

    auto command = commands.recv_timeout(COMMAND_WAIT);
    if (!command.has_value()) {
      if (command.error() == foundation::RecvError::Disconnected) {
        return;
      }
      continue;
    }
    if (stop->load(std::memory_order_acquire)) {
      // Dropped unhandled: its caller learns the coordinator stopped before replying.
      break;
    }
    dispatch(std::move(command).value());
  }
  stop_providers();
}

void run_coordinator_thread(EngineCommandReceiver commands, market_engine::MarketEngine engine,
                            ProviderWorkerMap workers, StopFlag stop) {
  {
    EngineCoordinator coordinator(std::move(engine), build_provider_handle_table(workers));
    coordinator.run(commands, stop);
  }
  const auto abnormal = stop_and_join_provider_workers(workers);
  if (!abnormal.empty()) {
    std::string message(PROVIDER_WORKERS_PANICKED);
    for (std::size_t index = 0; index < abnormal.size(); ++index) {
      if (index > 0) {
        message += ", ";
      }
      message += abnormal[index];
    }
    // WorkerThread reports a body that throws as an abnormal end at its join.
    throw std::runtime_error(message);
  }
}

}  // namespace torvelane::market_runtime
