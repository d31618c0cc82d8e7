#include <optional>
#include <utility>

#include "market_runtime/engine_command.hpp"
#include "market_runtime/history.hpp"

namespace torvelane::market_runtime {

void run_history_worker(HistoryWorker worker) {
  std::optional<RuntimeStopGuard> registration(std::in_place, worker.thread_name, worker.active_workers);
  const std::atomic<bool>& stop = *worker.stop;
  for (;;) {
    auto received = worker.requests.recv();
    if (!received)
      break;
    HistoryRequest request = std::move(received).value();
    if (stop.load(std::memory_order_acquire)) {
      request.cancel_flag->store(true, std::memory_order_release);
      break;
    }
    HistoryFetchResult result = worker.provider->fetch_history(request);
    if (stop.load(std::memory_order_acquire))
      break;
    EngineCommand command{HistoryResultCommand{HistoryCompletion{
        request.window, std::move(result), std::move(request.series), request.session_generation}}};
    // Waits while the queue is full, but not past the stop flag: a stopping
    // coordinator joins this thread before it releases the queue, and no
    // longer takes commands from it.
    if (!worker.commands.send(std::move(command), stop))
      break;
  }
  worker.provider.reset();
  registration.reset();
  { auto released = std::move(worker.requests); }
  { auto released = std::move(worker.commands); }
  worker.stop.reset();
}

}  // namespace torvelane::market_runtime
