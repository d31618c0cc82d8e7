/*
 * Places a bar against the next sequence the cursor expects and reports it as accepted, stale, a
 * gap or in need of a snapshot. Deltas and appending updates share advance_bar, which moves the
 * cursor on; an update for the newest bar is settled in classify_bar and leaves the cursor where
 * it is. Errors leave the cursor unchanged.
 */
#include "chart_integration/replay_cursor.hpp"

#include <limits>
#include <utility>

namespace torvelane::chart_integration {
namespace {

using foundation::fail;
using ClassKind = ReplayClass::Kind;

// The placement of a bar that carries `sequence`; shared by deltas and
// appending updates, so that an update is placed without copying its bar.
ClassifyResult advance_bar(ReplayCursor& cursor, const ReplayBar& bar, std::uint64_t sequence) {
  if (auto valid = validate_replay_bar(bar); !valid)
    return fail(std::move(valid).error());
  // Once a gap is noted, even the expected sequence is turned away until the cursor is replaced.
  if (cursor.gap_pending)
    return ReplayClass{ClassKind::NeedsSnapshot};
  if (!cursor.positioned()) {
    cursor.gap_pending = false;
    return ReplayClass{ClassKind::NeedsSnapshot};
  }
  if (sequence < cursor.next_sequence)
    return ReplayClass{ClassKind::Stale, cursor.next_sequence, sequence};
  // The expected sequence stays put: if 8 is due and 10 arrives, the result names both and 8
  // remains due.
  if (sequence > cursor.next_sequence) {
    cursor.gap_pending = true;
    return ReplayClass{ClassKind::Gap, cursor.next_sequence, sequence};
  }
  if (cursor.next_sequence == std::numeric_limits<std::uint64_t>::max())
    return fail(ReplayError(StreamError::Kind::SequenceOverflow));
  const std::int64_t exchange_nanos = bar.provenance.exchange_nanos;
  // Exchange times must rise strictly from bar to bar; an equal time is an error too.
  if (exchange_nanos <= cursor.last_exchange_nanos)
    return fail(ReplayError::non_increasing_timestamp(sequence));
  cursor = ReplayCursor{CURSOR_POSITIONED, cursor.next_sequence + 1, false, exchange_nanos};
  return ReplayClass{ClassKind::Accepted};
}

}  // namespace

foundation::Result<ReplayUpdate, ReplayError> ReplayBar::with_cursor_fields(
    ReplayBar bar, std::uint64_t publication_generation, std::uint8_t update_kind, bool appends) {
  if (auto valid = validate_replay_bar(bar); !valid)
    return fail(std::move(valid).error());
  if (publication_generation == 0)
    return fail(ReplayError::invalid_snapshot_evidence("publication_generation"));
  return ReplayUpdate{std::move(bar), publication_generation, update_kind, appends};
}

ClassifyResult ReplayCursor::advance(const ReplayDelta& delta) {
  return advance_bar(*this, delta.bar, delta.sequence);
}

ClassifyResult ReplayCursor::classify_bar(const ReplayUpdate& update) {
  if (auto valid = validate_replay_bar(update.bar); !valid)
    return fail(std::move(valid).error());
  if (!positioned())
    return ReplayClass{ClassKind::NeedsSnapshot};
  const std::uint64_t sequence = update.bar.bar.source_sequence;
  // With 8 expected, the newest bar is 7: an update for 6 is stale, 7 replaces the tail, 8 appends
  // and 10 is a gap.
  const std::uint64_t last = next_sequence == 0 ? 0 : next_sequence - 1;
  if (sequence < last)
    return ReplayClass{ClassKind::Stale, next_sequence, sequence};
  if (sequence == last) {
    if (update.appends)
      return fail(ReplayError::tail_operation_mismatch(last));
    // Replacing the tail may change the bar's values but not its exchange time, so
    // last_exchange_nanos stays right.
    if (update.bar.provenance.exchange_nanos != last_exchange_nanos)
      return fail(ReplayError::tail_timestamp_changed(last));
    return ReplayClass{ClassKind::Accepted};
  }
  if (!update.appends)
    return fail(ReplayError::tail_operation_mismatch(sequence));
  // The sequence is above `last` here, so this catches 1 when no bar precedes it.
  if (sequence < 2)
    return fail(ReplayError(StreamError::Kind::ZeroSequence));
  return advance_bar(*this, update.bar, sequence);
}

}  // namespace torvelane::chart_integration
