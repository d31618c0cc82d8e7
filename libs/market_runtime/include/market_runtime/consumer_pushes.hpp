// The realtime side's writes into consumer outboxes: who is sent an order
// book, a provider state or a series state, what the event carries and which
// slot it replaces; and the reset of a provider's runtime order books after
// its session was lost. Coordinator thread only; consumers are visited in
// ascending id and nothing here fails towards its caller: a missing book,
// registry entry or outbox means that consumer gets nothing.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "market_engine/series_definition.hpp"
#include "market_runtime/engine_coordinator.hpp"
#include "market_runtime/provider_state_report.hpp"

namespace torvelane::market_runtime {

// RealtimeState codes of the series-state pushes.
inline constexpr std::uint32_t SERIES_NOT_STORED = 1;
inline constexpr std::uint32_t SERIES_STORED = 2;

// The picture of `book` that consumers are pushed: the book's levels, the
// best bid and ask of the latest quote of the book's provider session (else
// each side's first level), and the recent traded volume when the window
// belongs to that session. Written into a snapshot of the book's pool that
// no event holds any more, so a push in steady use does not allocate.
std::shared_ptr<const market_engine::OrderBookSnapshot> share_order_book_snapshot(RuntimeOrderBook& book);

// The order-book event of `book` for one consumer, on a new picture.
OrderBookEvent build_order_book_event(RuntimeOrderBook& book, market_engine::ConsumerId consumer,
                                      std::uint64_t selection_generation);

// Every consumer that is not paused and has a selection of the instrument
// (any entitlement or cadence) gets the book in its order-book slot.
void push_order_book(EngineCoordinator& coordinator, std::string_view provider, std::string_view instrument);
// The same for a book the caller has found already under that key, so that
// an update applied to it is not looked up a second time.
void push_order_book(EngineCoordinator& coordinator, RuntimeOrderBook& book, std::string_view provider,
                     std::string_view instrument);

// One consumer, after its pause flag changed: sent the book of its selected
// series' instrument when the book's entitlement is the series'.
void push_order_book_to_consumer(EngineCoordinator& coordinator, market_engine::ConsumerId consumer);

// The provider's state as a consumer is told it: `status_text` in place of
// its own when given, and while a Hyperliquid session is not streaming
// after a failed connection attempt, that attempt's reason with
// `connect_failed`. Nothing for an unregistered provider.
std::optional<ProviderStateReport> consumer_provider_state(const EngineCoordinator& coordinator,
                                                           std::string_view provider,
                                                           const std::optional<std::string>& status_text);

// Every consumer whose selected series names the provider gets the
// provider's state as consumer_provider_state makes it with `status_text`.
// Nothing is sent for an unregistered provider or one that never had a session.
void push_provider_state(EngineCoordinator& coordinator, std::string_view provider,
                         const std::optional<std::string>& status_text);

// Every consumer with a selection in force of exactly this series gets a
// RealtimeState: SERIES_STORED when the series store holds it, else
// SERIES_NOT_STORED.
void push_series_state(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                       const std::string& status_text);

// The same with code SERIES_STORED, without looking at the store.
void push_series_notice(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                        const std::optional<std::string>& status_text);

// The same with a code of the caller's (SNAPSHOT_DELIVERED, HISTORY_FAILED).
void push_series_phase(EngineCoordinator& coordinator, const market_engine::SeriesDefinition& series,
                       const std::optional<std::string>& status_text, std::uint32_t code);

// An engine error in words: consumer 0 gives it to every attached client,
// for all of its panes; another consumer gets it in its engine-error slot.
// The newest text wins in either place.
void push_engine_error(EngineCoordinator& coordinator, market_engine::ConsumerId consumer, std::string text);

// Empties the recent trades of every book of the provider and resets its
// live books; returns, in key order, the keys of the books that changed or
// are in the reset state, whose consumers must be sent the book again.
std::vector<InstrumentKey> reset_provider_order_books(EngineCoordinator& coordinator,
                                                      std::string_view provider);

}  // namespace torvelane::market_runtime
