// EngineCommand, the one message type of the engine command queue: a bounded
// (64), first-in-first-out queue with many producers (every client clone,
// every history worker and provider runtime) and the coordinator as its only
// consumer. Client kinds carry the sending end of a one-slot reply channel;
// the history results and the wake-up carry none. A command owns its payload,
// so dropping it unsent or unhandled releases everything, its reply sender
// included, which tells a waiting caller that no reply will come.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/channel.hpp"
#include "foundation/result.hpp"
#include "market_engine/instrument.hpp"
#include "market_engine/publication.hpp"
#include "market_engine/series_definition.hpp"
#include "market_engine/stream_set.hpp"
#include "market_runtime/history.hpp"
#include "market_runtime/instrument_requests.hpp"
#include "market_runtime/price_alert.hpp"
#include "market_runtime/provider_state_report.hpp"
#include "market_runtime/pushed_market_event.hpp"
#include "market_runtime/queue_doorbell.hpp"

namespace torvelane::market_runtime {

inline constexpr std::size_t ENGINE_COMMAND_CAPACITY = 64;

// The number that tags each command.
enum class EngineCommandKind : std::uint8_t {
  HistoryLatest = 0,
  HistoryRange = 1,
  Wake = 2,
  ProviderStates = 3,
  AttachClient = 4,
  DetachClient = 5,
  RegisterConsumer = 6,
  ReleaseConsumer = 7,
  RequestVisibleHistory = 8,
  SetConsumerFlag = 9,
  SetStreamDemand = 10,
  SelectSeries = 11,
  SearchProviderInstruments = 12,
  SelectProviderInstrument = 13,
  InstallProviderInstrument = 14,
  ReplacePriceAlerts = 15,
  ConsumerQuery = 16,
  PullPushedEvents = 17,
};

// Failures cross the client interface as texts.
template <typename T>
using EngineReply = foundation::Result<T, std::string>;
using StatusReply = EngineReply<void>;
using ProviderStatesReply = EngineReply<ProviderStatesReport>;
using ConsumerQueryReply = EngineReply<std::optional<OutboxEvent>>;
using PullReply = EngineReply<std::vector<PushedMarketEvent>>;

// A history worker's answer; its window decides between kinds 0 and 1.
struct HistoryResultCommand {
  HistoryCompletion completion;
};

struct WakeCommand {};

struct ProviderStatesCommand {
  foundation::ReplySender<ProviderStatesReply> reply;
};

struct AttachClientCommand {
  market_engine::ClientId client = 0;
  foundation::ReplySender<StatusReply> reply;
  // Rung when the client's consumers have events waiting and it has not
  // pulled since; absent, the client finds them only by pulling.
  SharedDoorbell news;
};

struct DetachClientCommand {
  market_engine::ClientId client = 0;
  foundation::ReplySender<StatusReply> reply;
};

struct RegisterConsumerCommand {
  market_engine::ClientId client = 0;
  std::uint64_t registration_word = 0;
  market_engine::ConsumerId consumer = 0;
  foundation::ReplySender<StatusReply> reply;
};

struct ReleaseConsumerCommand {
  market_engine::ClientId client = 0;
  market_engine::ConsumerId consumer = 0;
  foundation::ReplySender<StatusReply> reply;
};

struct RequestVisibleHistoryCommand {
  market_engine::ClientId client = 0;
  market_engine::ConsumerId consumer = 0;
  std::uint64_t selection_generation = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  foundation::ReplySender<StatusReply> reply;
};

struct SetConsumerFlagCommand {
  market_engine::ClientId client = 0;
  market_engine::ConsumerId consumer = 0;
  // Zero puts the consumer's demand in force; any other value suspends it.
  std::uint8_t suspension = 0;
  foundation::ReplySender<StatusReply> reply;
};

struct SetStreamDemandCommand {
  market_engine::ClientId client = 0;
  market_engine::ConsumerId consumer = 0;
  std::uint64_t selection_generation = 0;
  market_engine::StreamSet streams = 0;
  foundation::ReplySender<StatusReply> reply;
};

struct SelectSeriesCommand {
  market_engine::ClientId client = 0;
  market_engine::ConsumerId consumer = 0;
  std::uint64_t selection_generation = 0;
  market_engine::SeriesDefinition definition;
  market_engine::StreamSet streams = 0;
  foundation::ReplySender<StatusReply> reply;
};

struct SearchProviderInstrumentsCommand {
  InstrumentSearchRequest request;
  market_engine::ClientId client = 0;
  foundation::ReplySender<StatusReply> reply;
};

struct SelectProviderInstrumentCommand {
  InstrumentSelectionRequest request;
  market_engine::ClientId client = 0;
  foundation::ReplySender<StatusReply> reply;
};

struct InstallProviderInstrumentCommand {
  market_engine::ProviderInstrument instrument;
  foundation::ReplySender<StatusReply> reply;
};

struct ReplacePriceAlertsCommand {
  std::vector<PriceAlert> alerts;
  market_engine::ClientId client = 0;
  market_engine::ConsumerId consumer = 0;
  foundation::ReplySender<StatusReply> reply;
};

// One pending event of the consumer, or none. No client call sends it.
struct ConsumerQueryCommand {
  market_engine::ClientId client = 0;
  market_engine::ConsumerId consumer = 0;
  foundation::ReplySender<ConsumerQueryReply> reply;
};

struct ConsumerCredit {
  market_engine::ConsumerId consumer = 0;
  std::uint64_t credit = 0;

  friend bool operator==(const ConsumerCredit&, const ConsumerCredit&) = default;
};

struct PullPushedEventsCommand {
  std::vector<ConsumerCredit> credits;
  market_engine::ClientId client = 0;
  foundation::ReplySender<PullReply> reply;
};

// Alternatives 0 and 1 share the history result; from 2 on the alternative's
// index plus one is the kind.
using EngineCommandPayload =
    std::variant<HistoryResultCommand, WakeCommand, ProviderStatesCommand, AttachClientCommand,
                 DetachClientCommand, RegisterConsumerCommand, ReleaseConsumerCommand,
                 RequestVisibleHistoryCommand, SetConsumerFlagCommand, SetStreamDemandCommand,
                 SelectSeriesCommand, SearchProviderInstrumentsCommand, SelectProviderInstrumentCommand,
                 InstallProviderInstrumentCommand, ReplacePriceAlertsCommand, ConsumerQueryCommand,
                 PullPushedEventsCommand>;

struct EngineCommand {
  EngineCommandPayload payload;

  EngineCommandKind kind() const noexcept;
};

using EngineCommandSender = foundation::Sender<EngineCommand>;
using EngineCommandReceiver = foundation::Receiver<EngineCommand>;

// A new engine command queue of ENGINE_COMMAND_CAPACITY commands.
std::pair<EngineCommandSender, EngineCommandReceiver> engine_command_queue();

// Sends the wake-up without blocking; a full queue already ends the
// coordinator's wait and a closed one has nobody to wake, so both are ignored.
void wake_coordinator(EngineCommandSender& commands);

}  // namespace torvelane::market_runtime
