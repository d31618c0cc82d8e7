// The provider side of the runtime order books: full depth snapshots and
// top-of-book quotes of a provider session applied to the book of their
// (provider, instrument), which is pushed to its consumers when it changed.
// Coordinator thread only. A book is never made here, and an event that is
// invalid, stale or of another session is dropped without a word.
#pragma once

#include <cstdint>
#include <string_view>

#include "market_engine/market_event.hpp"
#include "market_runtime/engine_coordinator.hpp"

namespace torvelane::market_runtime {

// Applies `snapshot` when `generation` is the provider's current session,
// the event is of that provider and session and its book exists with the
// event's entitlement. The book's trades are aged to the event's received
// time first; consumers are sent the book when that, or the snapshot,
// changed it, or while the book still awaits a snapshot.
void apply_depth_snapshot(EngineCoordinator& coordinator, std::string_view provider, std::uint64_t generation,
                          const market_engine::DepthUpdate& snapshot);

// Under the same acceptance, ages the book's trades to the quote's received
// time and stores the quote when it is valid, of the book's entitlement, of
// no older session than the book and newer than the stored quote (a greater
// generation, or the same with a greater source sequence). Consumers are
// sent the book when the quote was stored or trades aged out.
void apply_top_of_book_quote(EngineCoordinator& coordinator, std::string_view provider,
                             std::uint64_t generation, const market_engine::TopOfBookQuote& quote);

}  // namespace torvelane::market_runtime
