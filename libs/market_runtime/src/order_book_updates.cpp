/*
 * Applies depth snapshots and top-of-book quotes to the runtime order books and pushes a book to
 * consumers when it changed. Both entry points first pass accepted_book, which ties the event to
 * the provider's active session and finds its book; an event that fails there is dropped silently.
 * Each then makes its own checks on entitlement and, for quotes, on validity and order.
 */
#include "market_runtime/order_book_updates.hpp"

#include <string>

#include "market_runtime/consumer_pushes.hpp"

namespace torvelane::market_runtime {

namespace {

// The book an event of the provider's current session `generation` is for,
// or null when the event is not one to apply.
RuntimeOrderBook* accepted_book(EngineCoordinator& coordinator, std::string_view provider,
                                std::uint64_t generation, const market_engine::EventMetadata& metadata) {
  if (generation == 0)
    return nullptr;
  const market_engine::ProviderEntry* entry = coordinator.engine.providers().find(provider);
  if (entry == nullptr || !entry->active || entry->session.generation != generation)
    return nullptr;
  if (metadata.provider_id != provider || metadata.revision != generation)
    return nullptr;
  const auto book =
      coordinator.order_books.find(InstrumentKeyView{metadata.provider_id, metadata.instrument_id});
  return book == coordinator.order_books.end() ? nullptr : &book->second;
}

// Order goes by revision, then by source sequence, and an equal pair is not newer. With (3, 90)
// stored, a repeated (3, 90) is refused and (4, 1) is taken, although its sequence is lower.
bool newer_than_stored(const std::optional<market_engine::TopOfBookQuote>& stored,
                       const market_engine::EventMetadata& metadata) noexcept {
  if (!stored)
    return true;
  const market_engine::EventMetadata& held = stored->metadata;
  return held.revision < metadata.revision ||
         (held.revision == metadata.revision && held.source_sequence < metadata.source_sequence);
}

}  // namespace

void apply_depth_snapshot(EngineCoordinator& coordinator, std::string_view provider, std::uint64_t generation,
                          const market_engine::DepthUpdate& snapshot) {
  const market_engine::EventMetadata& metadata = snapshot.metadata;
  RuntimeOrderBook* book = accepted_book(coordinator, provider, generation, metadata);
  // The book was found by provider and instrument alone, so the entitlement still has to be
  // compared.
  if (book == nullptr || book->instrument.entitlement_id != metadata.entitlement_id)
    return;
  if (book->apply_snapshot(snapshot, metadata.received_unix_nanos))
    push_order_book(coordinator, *book, metadata.provider_id, metadata.instrument_id);
}

void apply_top_of_book_quote(EngineCoordinator& coordinator, std::string_view provider,
                             std::uint64_t generation, const market_engine::TopOfBookQuote& quote) {
  const market_engine::EventMetadata& metadata = quote.metadata;
  RuntimeOrderBook* book = accepted_book(coordinator, provider, generation, metadata);
  if (book == nullptr)
    return;
  // Pruning comes before the quote is judged and counts as a change by itself: a quote that is
  // refused below can still cause a push because old events left the window.
  bool changed = book->recent_events.prune(metadata.received_unix_nanos);
  if (book->instrument.provider == metadata.provider_id &&
      book->instrument.instrument_id == metadata.instrument_id &&
      book->instrument.entitlement_id == metadata.entitlement_id &&
      metadata.revision >= book->session_generation && market_engine::validate_quote(quote) &&
      newer_than_stored(book->quote, metadata)) {
    // The quote replaces the stored one whole, metadata included, and that metadata is what the
    // next quote is compared with.
    book->quote = quote;
    changed = true;
  }
  if (changed)
    push_order_book(coordinator, *book, metadata.provider_id, metadata.instrument_id);
}

}  // namespace torvelane::market_runtime
