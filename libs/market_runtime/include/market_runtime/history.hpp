// The records that cross between the coordinator and a provider's history
// worker (request, fetch result, completion), the HistoryProvider interface
// the providers implement, and run_history_worker, the worker's thread body.
// A worker fetches one request at a time and never touches coordinator
// state; its completions reach the coordinator only as engine commands.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/channel.hpp"
#include "foundation/result.hpp"
#include "market_engine/canonical_bar.hpp"
#include "market_engine/instrument.hpp"
#include "market_engine/series_definition.hpp"
#include "market_runtime/active_workers.hpp"

namespace torvelane::market_runtime {

struct EngineCommand;

enum class HistoryWindowKind : std::uint8_t { Latest = 0, Range = 1 };

// The provider's most recent bars, or the bars between two Unix nanosecond times.
struct HistoryWindow {
  HistoryWindowKind kind = HistoryWindowKind::Latest;
  std::int64_t start_nanos = 0;
  std::int64_t end_nanos = 0;

  static HistoryWindow latest() { return {}; }
  static HistoryWindow range(std::int64_t start, std::int64_t end) {
    return {HistoryWindowKind::Range, start, end};
  }
  friend bool operator==(const HistoryWindow&, const HistoryWindow&) = default;
};

using CancelFlag = std::shared_ptr<std::atomic<bool>>;

struct HistoryRequest {
  HistoryWindow window;
  // The instrument installed for the series' provider and instrument id.
  std::optional<market_engine::ProviderInstrument> instrument;
  market_engine::SeriesDefinition series;
  std::uint64_t session_generation = 0;
  // The coordinator keeps a second handle and sets it to abandon the request.
  CancelFlag cancel_flag = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t bar_limit = 0;
};

struct FormingTickBar {
  market_engine::CanonicalBar bar;
  std::uint32_t ticks = 0;

  friend bool operator==(const FormingTickBar&, const FormingTickBar&) = default;
};

// None, a forming bar, or a forming tick bar with the ticks already in it.
using FormingBar = std::variant<std::monostate, market_engine::CanonicalBar, FormingTickBar>;

struct HistoryBatch {
  std::optional<std::int64_t> covered_until_nanos;
  // Oldest first.
  std::vector<market_engine::CanonicalBar> bars;
  FormingBar forming_bar;
  std::uint8_t price_precision = 0;
  std::uint8_t quantity_precision = 0;

  friend bool operator==(const HistoryBatch&, const HistoryBatch&) = default;
};

using HistoryFetchResult = foundation::Result<HistoryBatch, std::string>;

// The payload of engine commands 0 (Latest) and 1 (Range).
struct HistoryCompletion {
  HistoryWindow window;
  HistoryFetchResult result;
  market_engine::SeriesDefinition series;
  std::uint64_t session_generation = 0;
};

// A provider's history fetcher. Implementations hold no state; fetch_history
// runs on the worker thread and may block as long as the provider takes, and
// reads the request's cancel flag as far as it can.
class HistoryProvider {
 public:
  virtual ~HistoryProvider() = default;
  virtual HistoryFetchResult fetch_history(const HistoryRequest& request) const = 0;
};

inline constexpr std::size_t HISTORY_REQUEST_CAPACITY = 8;

using StopFlag = std::shared_ptr<std::atomic<bool>>;

// Everything a history worker owns while it runs.
struct HistoryWorker {
  foundation::Receiver<HistoryRequest> requests;
  foundation::Sender<EngineCommand> commands;
  std::string thread_name;
  SharedActiveWorkers active_workers;
  std::unique_ptr<HistoryProvider> provider;
  // The provider's stop flag.
  StopFlag stop;
};

// The worker's loop: takes requests until its queue is closed and drained,
// the stop flag is seen (a request taken then is cancelled, not fetched; a
// result fetched then is dropped) or the coordinator's queue is gone. A
// completion waiting for room on a full command queue is given up once the
// stop flag is set, because a stopping coordinator no longer drains that
// queue and joins this thread.
void run_history_worker(HistoryWorker worker);

}  // namespace torvelane::market_runtime
