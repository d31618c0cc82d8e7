// The messages on a provider's four queues besides history: live requests
// (a complete subscription state or stop), catalogue requests, and the
// provider events that the runtimes send back, in three families (Rithmic
// live, Hyperliquid live, catalogue replies). Also send_provider_event, the
// rule by which a runtime thread puts an event on a bounded event queue and
// wakes the coordinator.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/channel.hpp"
#include "market_engine/instrument.hpp"
#include "market_engine/market_event.hpp"
#include "market_engine/publication.hpp"
#include "market_runtime/instrument_requests.hpp"
#include "rithmic_protocol/reference_data.hpp"

namespace torvelane::market_runtime {

struct EngineCommand;

inline constexpr std::size_t CATALOGUE_EVENT_CAPACITY = 64;
inline constexpr std::size_t CATALOGUE_REQUEST_CAPACITY = 64;
inline constexpr std::size_t LIVE_EVENT_CAPACITY = 2048;
inline constexpr std::size_t LIVE_REQUEST_CAPACITY = 2;

// One entry of the Rithmic live subscription state: the installed instrument
// and three stream flag bytes whose meaning belongs to the realtime services.
struct MarketSelection {
  market_engine::ProviderInstrument instrument;
  std::uint8_t streams[3] = {0, 0, 0};

  friend bool operator==(const MarketSelection&, const MarketSelection&) = default;
};

// Ordered field by field, texts as bytes.
struct LiveSubscription {
  std::string provider_symbol;
  std::string instrument_id;
  std::string entitlement_id;
  std::uint8_t price_scale = 0;
  std::uint8_t quantity_scale = 0;

  friend auto operator<=>(const LiveSubscription&, const LiveSubscription&) = default;
};

struct CandleSubscription {
  std::string provider_symbol;
  std::string instrument_id;
  std::string entitlement_id;
  std::uint8_t price_scale = 0;
  std::uint8_t quantity_scale = 0;
  // The Hyperliquid candle interval of the series.
  std::string interval;

  friend auto operator<=>(const CandleSubscription&, const CandleSubscription&) = default;
};

// Each list sorted and without duplicates.
struct HyperliquidSubscriptionState {
  std::vector<CandleSubscription> candles;
  std::vector<LiveSubscription> instruments;
  std::vector<LiveSubscription> order_books;
  // The engine's Hyperliquid session generation. An installed instrument of
  // a later session (one a saved workspace brings from an earlier run) moves
  // it past the runtime's own count, and the engine takes only events of its
  // current session: the runtime connects at no lower generation.
  std::uint64_t session_generation = 0;

  friend bool operator==(const HyperliquidSubscriptionState&, const HyperliquidSubscriptionState&) = default;
};

// The complete list of instruments the Rithmic runtime should stream.
struct RithmicSelections {
  std::vector<MarketSelection> selections;

  friend bool operator==(const RithmicSelections&, const RithmicSelections&) = default;
};

// Ends the live runtime's provider session.
struct LiveStop {
  friend bool operator==(const LiveStop&, const LiveStop&) = default;
};

using LiveRequest = std::variant<RithmicSelections, HyperliquidSubscriptionState, LiveStop>;

using CatalogueRequest = std::variant<InstrumentSearchRequest, InstrumentSelectionRequest>;

enum class RithmicLiveEventKind : std::uint8_t {
  SessionStarted = 0,
  SessionStreaming = 1,
  Trade = 2,
  Quote = 3,
  Depth = 4,
  Heartbeat = 5,
  SessionRecovering = 6,
  SessionEnded = 7,
  // The instrument's last trade repeated when its subscription starts: it
  // moves the last price but is no new trade, so it is not counted again.
  SnapshotTrade = 8,
};

enum class HyperliquidLiveEventKind : std::uint8_t {
  SessionStarted = 0,
  SessionStreaming = 1,
  Candle = 2,
  Trades = 3,
  Quote = 4,
  Depth = 5,
  Heartbeat = 6,
  SessionRecovering = 7,
  SessionEnded = 8,
};

inline constexpr std::uint8_t NO_FAILURE_CLASS = 255;

struct HyperliquidCandle {
  std::string coin;
  std::string interval;
  std::int64_t open_time_nanos = 0;
  std::int64_t open = 0;
  std::int64_t high = 0;
  std::int64_t low = 0;
  std::int64_t close = 0;
  std::int64_t volume = 0;

  friend bool operator==(const HyperliquidCandle&, const HyperliquidCandle&) = default;
};

// Nothing, or the payload the kind carries; a heartbeat's optional value is
// the optional word. A quote or depth picture may also come shared: the
// sender then writes the record again once the receiver has let go of it.
using LivePayload =
    std::variant<std::monostate, market_engine::CanonicalTrade, market_engine::TopOfBookQuote,
                 market_engine::DepthUpdate, std::vector<market_engine::CanonicalTrade>, HyperliquidCandle,
                 std::optional<std::uint64_t>, std::shared_ptr<const market_engine::TopOfBookQuote>,
                 std::shared_ptr<const market_engine::DepthUpdate>, std::string>;

struct RithmicLiveEvent {
  RithmicLiveEventKind kind = RithmicLiveEventKind::SessionStarted;
  // 0 to 9, or NO_FAILURE_CLASS; read for SessionRecovering and SessionEnded.
  std::uint8_t failure_class = NO_FAILURE_CLASS;
  // Never 0 for a live session.
  std::uint64_t session_generation = 0;
  LivePayload payload;

  friend bool operator==(const RithmicLiveEvent&, const RithmicLiveEvent&) = default;
};

struct HyperliquidLiveEvent {
  HyperliquidLiveEventKind kind = HyperliquidLiveEventKind::SessionStarted;
  std::uint64_t session_generation = 0;
  LivePayload payload;

  friend bool operator==(const HyperliquidLiveEvent&, const HyperliquidLiveEvent&) = default;
};

// Every provider answers a search with hits of the Rithmic record: the
// pane lists, and picks a contract by, all six texts as the provider gave
// them, and a selection names a hit by its symbol and exchange.
struct InstrumentSearchResult {
  market_engine::ConsumerId consumer = 0;
  std::string provider;
  std::uint64_t request_id = 0;
  std::vector<rithmic_protocol::RithmicSearchResult> hits;
  // The catalogue the hits come from (Hyperliquid; 0 for Rithmic).
  std::uint64_t catalogue_generation = 0;

  friend bool operator==(const InstrumentSearchResult&, const InstrumentSearchResult&) = default;
};

struct InstrumentSelectionResult {
  market_engine::ConsumerId consumer = 0;
  std::string provider;
  std::uint64_t request_id = 0;
  market_engine::ProviderInstrument instrument;

  friend bool operator==(const InstrumentSelectionResult&, const InstrumentSelectionResult&) = default;
};

struct InstrumentRequestRejected {
  std::uint64_t reason = 0;
  std::uint64_t generation = 0;
  // The provider key of the rejected request.
  std::string provider;
  market_engine::ConsumerId consumer = 0;
  std::uint64_t request_id = 0;
  std::uint32_t code = 0;
  // The rejected request was a selection, not a search.
  bool selection = false;

  friend bool operator==(const InstrumentRequestRejected&, const InstrumentRequestRejected&) = default;
};

// A failed catalogue refresh (Hyperliquid only).
struct CatalogueRefreshDegraded {
  std::string error;

  friend bool operator==(const CatalogueRefreshDegraded&, const CatalogueRefreshDegraded&) = default;
};

using CatalogueReply = std::variant<InstrumentSearchResult, InstrumentSelectionResult,
                                    InstrumentRequestRejected, CatalogueRefreshDegraded>;

// What every provider event queue carries.
using ProviderEvent = std::variant<RithmicLiveEvent, HyperliquidLiveEvent, CatalogueReply>;

enum class ProviderEventSend : std::uint8_t { Sent, Stopped };

// Puts the event on its queue: while the queue is full it sleeps 1 ms and
// tries again, until the event is taken (then the coordinator is woken with a
// non-blocking wake-up, whose full or closed queue is ignored) or the stop
// flag is set or the queue is closed (then the event is dropped).
ProviderEventSend send_provider_event(foundation::Sender<ProviderEvent>& queue, ProviderEvent event,
                                      const std::atomic<bool>& stop,
                                      foundation::Sender<EngineCommand>& commands);
// The same rule for a live event.
ProviderEventSend send_live_provider_event(foundation::Sender<ProviderEvent>& queue, ProviderEvent event,
                                           const std::atomic<bool>& stop,
                                           foundation::Sender<EngineCommand>& commands);

}  // namespace torvelane::market_runtime
