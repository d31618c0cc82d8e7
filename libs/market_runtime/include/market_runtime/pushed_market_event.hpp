// PushedMarketEvent, one event a consumer pulls from the engine, with the
// kind-tagged OutboxEvent it wraps and the payload records of the kinds that
// have no home elsewhere. Events own their texts and lists; a realtime
// snapshot shares its series snapshot, and an order-book event its book, by
// atomic reference count, so events may cross threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "market_engine/instrument.hpp"
#include "market_engine/order_book_snapshot.hpp"
#include "market_engine/publication.hpp"
#include "market_engine/series_definition.hpp"
#include "market_runtime/price_alert.hpp"
#include "market_runtime/provider_messages.hpp"
#include "market_runtime/provider_state_report.hpp"

namespace torvelane::market_runtime {

enum class PushedEventKind : std::uint64_t {
  ProviderState = 0,
  RealtimeSnapshot = 1,
  RealtimeUpdate = 2,
  RealtimeState = 3,
  DemandError = 4,
  OrderBook = 5,
  PriceAlert = 6,
  InstrumentSearchResult = 7,
  InstrumentSelectionAccepted = 8,
  InstrumentRequestRejected = 9,
  EngineError = 10,
};

struct RealtimeState {
  market_engine::SeriesDefinition series;
  std::optional<std::string> status_text;
  market_engine::ConsumerId consumer = 0;
  std::uint64_t selection_generation = 0;
  // 1 waiting, 2 refreshing, 3 current, 4 live, 5 failed.
  std::uint32_t phase = 0;

  friend bool operator==(const RealtimeState&, const RealtimeState&) = default;
};

struct DemandError {
  // The failure category.
  std::uint32_t code = 0;
  // For the user, for example "Visible history backfill is temporarily unavailable".
  std::string message;
  // The category's text.
  std::string detail;
  market_engine::SeriesDefinition series;
  market_engine::ConsumerId consumer = 0;
  std::uint64_t selection_generation = 0;
  // Since the consumer asked, when the failure answers a waiting consumer.
  std::optional<std::uint64_t> elapsed_millis;

  friend bool operator==(const DemandError&, const DemandError&) = default;
};

// The book is one snapshot shared by every consumer a push reaches; the
// engine writes it again only once no event holds it any more.
struct OrderBookEvent {
  std::shared_ptr<const market_engine::OrderBookSnapshot> book;
  market_engine::ConsumerId consumer = 0;
  std::uint64_t selection_generation = 0;

  friend bool operator==(const OrderBookEvent& a, const OrderBookEvent& b) {
    return a.consumer == b.consumer && a.selection_generation == b.selection_generation &&
           (a.book == b.book || (a.book && b.book && *a.book == *b.book));
  }
};

struct InstrumentSelectionAccepted {
  market_engine::ProviderInstrument instrument;
  market_engine::ConsumerId consumer = 0;
  std::uint64_t request_id = 0;

  friend bool operator==(const InstrumentSelectionAccepted&, const InstrumentSelectionAccepted&) = default;
};

// An engine failure the pane is told of in words. Under consumer 0 it is
// meant for every pane of the client, otherwise for that consumer's pane.
struct EngineErrorEvent {
  std::string text;

  friend bool operator==(const EngineErrorEvent&, const EngineErrorEvent&) = default;
};

// The alternative's index is the event's PushedEventKind.
using OutboxPayload =
    std::variant<ProviderStateReport, market_engine::SnapshotPublication, market_engine::BarUpdate,
                 RealtimeState, DemandError, OrderBookEvent, FiredPriceAlert, InstrumentSearchResult,
                 InstrumentSelectionAccepted, InstrumentRequestRejected, EngineErrorEvent>;

struct OutboxEvent {
  OutboxPayload payload;

  PushedEventKind kind() const noexcept { return static_cast<PushedEventKind>(payload.index()); }
};

struct PushedMarketEvent {
  // The outbox the event came from.
  market_engine::ConsumerId consumer = 0;
  OutboxEvent event;
};

}  // namespace torvelane::market_runtime
