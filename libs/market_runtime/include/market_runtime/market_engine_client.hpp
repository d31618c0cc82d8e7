// MarketEngineClient, the cloneable handle through which the terminal reaches
// the market engine. Each call checks its identities on the calling thread,
// sends one command with a fresh one-slot reply channel and blocks, without a
// time limit, until the coordinator answers. Calls may be made from several
// threads at once on clones of one client; commands from one thread are
// handled in the order it sent them. The engine never calls back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "market_engine/instrument.hpp"
#include "market_engine/publication.hpp"
#include "market_engine/series_definition.hpp"
#include "market_engine/stream_set.hpp"
#include "market_runtime/active_workers.hpp"
#include "market_runtime/engine_command.hpp"
#include "market_runtime/worker_thread.hpp"

namespace torvelane::market_runtime {

inline constexpr std::string_view COORDINATOR_UNAVAILABLE = "market engine coordinator is unavailable";
inline constexpr std::string_view COORDINATOR_STOPPED_BEFORE_REPLYING =
    "market engine coordinator stopped before replying";
inline constexpr std::string_view IDENTITY_MUST_BE_NON_ZERO = "market identity must be non-zero";
inline constexpr std::string_view VIEWPORT_START_MUST_PRECEDE_END = "viewport start must precede end";
inline constexpr std::string_view INSTRUMENT_SEARCH_INVALID = "provider instrument search is invalid";
inline constexpr std::string_view INSTRUMENT_SELECTION_INVALID = "provider instrument selection is invalid";

// The engine's shutdown state, shared by every clone of a client.
struct EngineShutdownState {
  // The engine stop flag, also held by the coordinator thread.
  StopFlag stop = std::make_shared<std::atomic<bool>>(false);
  SharedActiveWorkers active_workers = std::make_shared<ActiveWorkerSet>();
  std::mutex handles_mutex;
  // The threads shutdown waits for; absent once a shutdown has taken them.
  std::optional<std::vector<WorkerThread>> handles;
};

class MarketEngineClient {
 public:
  MarketEngineClient(EngineCommandSender commands, std::shared_ptr<EngineShutdownState> shutdown)
      : commands_(std::move(commands)), shutdown_(std::move(shutdown)) {}

  ProviderStatesReply provider_states();
  // With `news`, the engine rings it when the client's consumers have events
  // waiting and the client has not pulled since, so that it can sleep
  // between pulls instead of polling.
  StatusReply attach_client(market_engine::ClientId client, SharedDoorbell news = nullptr);
  StatusReply detach_client(market_engine::ClientId client);
  StatusReply register_consumer(market_engine::ClientId client, std::uint64_t registration_word,
                                market_engine::ConsumerId consumer);
  StatusReply release_consumer(market_engine::ClientId client, market_engine::ConsumerId consumer);
  // Start must be below end.
  StatusReply request_visible_history(market_engine::ClientId client, market_engine::ConsumerId consumer,
                                      std::uint64_t selection_generation, std::int64_t start,
                                      std::int64_t end);
  StatusReply set_consumer_flag(market_engine::ClientId client, market_engine::ConsumerId consumer,
                                std::uint8_t suspension);
  StatusReply set_stream_demand(market_engine::ClientId client, market_engine::ConsumerId consumer,
                                std::uint64_t selection_generation, market_engine::StreamSet streams);
  StatusReply select_series(market_engine::ClientId client, market_engine::ConsumerId consumer,
                            std::uint64_t selection_generation,
                            const market_engine::SeriesDefinition& definition,
                            market_engine::StreamSet streams);
  // Success means the request was accepted; the answer arrives as a pushed event.
  StatusReply search_provider_instruments(market_engine::ClientId client, InstrumentSearchRequest request);
  StatusReply select_provider_instrument(market_engine::ClientId client, InstrumentSelectionRequest request);
  StatusReply install_provider_instrument(const market_engine::ProviderInstrument& instrument);
  StatusReply replace_price_alerts(market_engine::ClientId client, market_engine::ConsumerId consumer,
                                   const std::vector<PriceAlert>& alerts);
  PullReply pull_pushed_events(market_engine::ClientId client, const std::vector<ConsumerCredit>& credits);

  const std::shared_ptr<EngineShutdownState>& shutdown_state() const { return shutdown_; }

 private:
  // Sends the command, which holds the sending end of `answer`, and waits for
  // the one reply.
  template <typename Reply, typename Command>
  Reply deliver(Command command, foundation::ReplyReceiver<Reply>& answer);

  EngineCommandSender commands_;
  std::shared_ptr<EngineShutdownState> shutdown_;
};

}  // namespace torvelane::market_runtime
