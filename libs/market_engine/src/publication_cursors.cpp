/*
 * Numbers the publications for each consumer and remembers which series the latest one carried and
 * whether it still counts as delivered. publish_snapshot takes its number from advance and
 * attaches the snapshot. clear_delivered resets only the flag, so numbering continues, while drop
 * forgets the cursor and the next publication starts at 1.
 */
#include "market_engine/publication.hpp"

#include <limits>
#include <utility>

namespace torvelane::market_engine {

// The sequence belongs to the consumer, not to the series: a consumer at 4 that switches to
// another definition gets 5.
foundation::Result<std::uint64_t, MarketEngineError> PublicationCursors::advance(
    ConsumerId consumer, const SeriesDefinition& definition) {
  const auto found = cursors_.find(consumer);
  if (found == cursors_.end()) {
    cursors_.emplace(consumer, PublicationCursor{definition, 1, true});
    return std::uint64_t{1};
  }
  PublicationCursor& cursor = found->second;
  // Checked before the cursor is touched, so a failure leaves it unchanged and the number cannot
  // wrap to 0.
  if (cursor.delivery_sequence == std::numeric_limits<std::uint64_t>::max())
    return foundation::fail(MarketEngineError(MarketEngineError::Kind::CapacityOverflow));
  // Assigning an equal definition would still copy its texts.
  if (!(cursor.definition == definition))
    cursor.definition = definition;
  ++cursor.delivery_sequence;
  cursor.delivered = true;
  return cursor.delivery_sequence;
}

foundation::Result<SnapshotPublication, MarketEngineError> PublicationCursors::publish_snapshot(
    ConsumerId consumer, std::uint64_t generation, SharedSeriesSnapshot snapshot) {
  // The snapshot must not be null, and its definition has to be read before the pointer is moved
  // below.
  auto sequence = advance(consumer, snapshot->definition);
  if (!sequence)
    return foundation::fail(std::move(sequence).error());
  return SnapshotPublication{consumer, generation, std::move(snapshot), *sequence};
}

bool PublicationCursors::series_delivered(ConsumerId consumer) const {
  const PublicationCursor* cursor = find(consumer);
  return cursor != nullptr && cursor->delivered;
}

void PublicationCursors::clear_delivered(ConsumerId consumer) {
  if (const auto found = cursors_.find(consumer); found != cursors_.end())
    found->second.delivered = false;
}

void PublicationCursors::clear_delivered(const SeriesDefinition& definition) {
  for (auto& [consumer, cursor] : cursors_)
    if (cursor.definition == definition)
      cursor.delivered = false;
}

void PublicationCursors::drop(ConsumerId consumer) {
  cursors_.erase(consumer);
}

const PublicationCursor* PublicationCursors::find(ConsumerId consumer) const {
  const auto found = cursors_.find(consumer);
  return found == cursors_.end() ? nullptr : &found->second;
}

}  // namespace torvelane::market_engine
