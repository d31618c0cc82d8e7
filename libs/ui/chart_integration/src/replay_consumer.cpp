/*
 * Keeps a bounded window of the newest bars of one chart series in step with incoming snapshots,
 * deltas and updates. A snapshot sets the window, the series identity and the cursor; deltas and
 * updates are placed by a copy of the cursor and then build a new window instead of editing the
 * held one. The new window must pass its checks before commit replaces the old state, while a gap
 * or a change of session is answered with a request for a snapshot. The ProvenanceStore code
 * stands apart: it keeps provenance by source sequence in a sorted ring of limited size.
 */
#include "chart_integration/replay_consumer.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <utility>

namespace torvelane::chart_integration {
namespace {

using foundation::fail;
using ClassKind = ReplayClass::Kind;
using OutcomeKind = ReplayOutcome::Kind;

constexpr std::uint64_t kMaxSequence = std::numeric_limits<std::uint64_t>::max();

ReplayOutcome applied(ReplayWindow window) {
  return {OutcomeKind::Applied, std::move(window), 0};
}

ReplayOutcome ignored() {
  return {OutcomeKind::Ignored, std::nullopt, 0};
}

}  // namespace

// Zero serves as "not set" here, so a zero generation or sequence is refused before the list and
// the range are looked at. On success the bars move into a shared const list, which nobody can
// alter through the window.
foundation::Result<ReplayWindow, StreamError> ReplayWindow::create(std::uint64_t session_generation,
                                                                   std::uint64_t publication_generation,
                                                                   std::uint64_t first_sequence,
                                                                   std::uint64_t last_sequence,
                                                                   std::vector<ReplayBar> bars) {
  if (session_generation == 0 || publication_generation == 0 || first_sequence == 0 || last_sequence == 0)
    return fail(StreamError(StreamError::Kind::ZeroSequence));
  if (bars.empty())
    return fail(StreamError(StreamError::Kind::EmptySnapshot));
  if (last_sequence < first_sequence)
    return fail(StreamError::invalid_sequence_range(first_sequence, last_sequence));
  // Both ends count: sequences 5 to 7 need 3 bars. The sum cannot overflow, because first_sequence
  // is at least 1 by now. The comparison below is by length; the sequences inside the bars are not
  // read.
  const std::uint64_t expected = last_sequence - first_sequence + 1;
  if (expected != bars.size())
    return fail(StreamError::item_count_mismatch(expected, bars.size()));
  return ReplayWindow(session_generation, publication_generation, first_sequence, last_sequence,
                      std::make_shared<const std::vector<ReplayBar>>(std::move(bars)));
}

ApplyResult ReplayConsumer::apply(ChartMarketUpdate update) {
  switch (update.index()) {
    case 0:
      return apply_snapshot(std::move(std::get<0>(update)));
    case 1:
      return apply_delta(std::get<1>(update));
    default:
      return apply_update(std::get<2>(update));
  }
}

ReplayOutcome ReplayConsumer::require_snapshot(std::uint8_t reason) noexcept {
  return {OutcomeKind::ResnapshotRequired, std::nullopt, reason};
}

// Drops bars from the old end until the result fits the limit. With a limit of 3, bars 5, 6, 7 and
// `last` 8 give a total of 4 and 3 kept, so copying starts at index 1 and the result is 6, 7, 8.
std::vector<ReplayBar> ReplayConsumer::trimmed_copy(std::span<const ReplayBar> bars,
                                                    const ReplayBar& last) const {
  // A window exists, so window_limit is at least 1 and `last` is kept.
  const std::uint64_t total = bars.size() + 1;
  const std::uint64_t kept = std::min(total, window_limit_);
  std::vector<ReplayBar> out;
  out.reserve(kept);
  for (std::uint64_t i = total - kept; i < bars.size(); ++i)
    out.push_back(bars[i]);
  out.push_back(last);
  return out;
}

// The window stays in place, but the cursor now waits: later bars of the same session are answered
// with another snapshot request until commit installs a new cursor.
ReplayOutcome ReplayConsumer::leave_stream(std::uint8_t reason) noexcept {
  cursor_.state = CURSOR_AWAITING_SNAPSHOT;
  status_ = reason;
  return require_snapshot(reason);
}

// Leaves the cursor alone, so the caller must store the cursor that saw the gap first.
ReplayOutcome ReplayConsumer::report_gap() noexcept {
  status_ = pending_status(REASON_SEQUENCE_GAP);
  return require_snapshot(status_);
}

// Nothing can be refused at this point, so callers finish their checks before they come here. The
// window is copied into the consumer first and moved into the outcome last; the other order would
// store a moved-from window.
ReplayOutcome ReplayConsumer::commit(ReplayWindow window, const ReplayCursor& cursor) {
  cursor_ = cursor;
  window_ = window;
  status_ = STATUS_CURRENT;
  return applied(std::move(window));
}

ApplyResult ReplayConsumer::extend_window(std::span<const ReplayBar> kept, const ReplayBar& bar,
                                          std::uint64_t publication_generation, const ReplayCursor& cursor) {
  // `kept` may view the bars of the held window, so they are copied before commit replaces that
  // window.
  std::vector<ReplayBar> bars = trimmed_copy(kept, bar);
  // Both ends are read before the list is moved into create. Since create compares the range with
  // the length, a hole between the held bars and the new one fails there, and the old window and
  // cursor stay.
  const std::uint64_t first = bars.front().bar.source_sequence;
  const std::uint64_t last = bars.back().bar.source_sequence;
  auto window = ReplayWindow::create(window_->session_generation(), publication_generation, first, last,
                                     std::move(bars));
  if (!window)
    return fail(ReplayError(window.error()));
  return commit(std::move(window).value(), cursor);
}

ApplyResult ReplayConsumer::apply_snapshot(ChartPublication publication) {
  const PublicationHeader& header = publication.header;
  if (window_) {
    if (!instrument_ || !bar_definition_ || *instrument_ != publication.instrument ||
        *bar_definition_ != publication.bar_definition)
      return fail(ReplayError::snapshot_evidence_mismatch("series_identity"));
    const ReplayWindow& current = *window_;
    if (header.session_generation < current.session_generation())
      return fail(ReplayError::snapshot_session_generation_regression(current.session_generation(),
                                                                      header.session_generation));
    // Within one session the publication generation must rise, while the last sequence may stay
    // equal but not fall. From generation 4 at sequence 90, generation 5 at 90 passes and
    // generation 5 at 89 is stale. A higher session generation skips this test, so its numbering
    // may start again.
    if (header.session_generation == current.session_generation() &&
        (header.publication_generation <= current.publication_generation() ||
         header.last_sequence < current.last_sequence()))
      return fail(ReplayError::stale_snapshot(current.publication_generation(), current.last_sequence(),
                                              header.publication_generation, header.last_sequence));
  }
  // The cursor waits for the sequence after the last one, and after the largest 64-bit value that
  // sum would wrap to 0.
  if (publication.batch.last_sequence() == kMaxSequence)
    return fail(ReplayError(StreamError::Kind::SequenceOverflow));
  std::vector<ReplayBar> bars = std::move(publication.batch).release_bars();
  if (bars.empty())
    return fail(ReplayError(StreamError::Kind::EmptySnapshot));
  const std::uint64_t kept = std::min<std::uint64_t>(bars.size(), window_limit_);
  // The list is not empty here, so this catches a window limit of 0.
  if (kept == 0)
    return fail(ReplayError(StreamError::Kind::EmptySnapshot));
  // The message is the consumer's own: the newest bars move into a list of
  // their own size, and a long snapshot's list is released with the message.
  std::vector<ReplayBar> newest;
  newest.reserve(kept);
  std::move(bars.end() - static_cast<std::ptrdiff_t>(kept), bars.end(), std::back_inserter(newest));
  // The values taken from the newest and oldest kept bars are read before the list is moved away
  // below.
  const std::int64_t last_exchange_nanos = newest.back().provenance.exchange_nanos;
  const std::uint64_t first_sequence = newest.front().bar.source_sequence;
  // The first sequence comes from the oldest kept bar and the last one from the header, so create
  // also checks them against each other: kept bars 8, 9, 10 pass with a header ending at 10 and
  // fail with 11.
  auto window = ReplayWindow::create(header.session_generation, header.publication_generation, first_sequence,
                                     header.last_sequence, std::move(newest));
  if (!window)
    return fail(ReplayError(window.error()));

  // Set after the window was accepted, so a refused snapshot leaves the old identity beside the
  // old window.
  instrument_ = std::move(publication.instrument);
  bar_definition_ = std::move(publication.bar_definition);
  return commit(std::move(window).value(),
                ReplayCursor{CURSOR_POSITIONED, header.last_sequence + 1, false, last_exchange_nanos});
}

ApplyResult ReplayConsumer::apply_delta(const ReplayDelta& delta) {
  const ReplayBar& bar = delta.bar;
  if (!window_)
    return require_snapshot(pending_status(REASON_NO_SNAPSHOT));
  const ReplayWindow& current = *window_;
  // Tested before the waiting state, so a session change is reported even while a snapshot is
  // already awaited.
  if (bar.provenance.session_generation != current.session_generation())
    return leave_stream(REASON_SESSION_CHANGED);
  // A window always holds a bar.
  if (bar.provenance.schema_version != current.bars().front().provenance.schema_version)
    return leave_stream(REASON_SCHEMA_CHANGED);
  if (cursor_.state == CURSOR_AWAITING_SNAPSHOT)
    return require_snapshot(pending_status(REASON_SEQUENCE_GAP));
  // The cursor is advanced on a copy. An error or a later refusal drops the copy, and the consumer
  // still expects the same sequence.
  ReplayCursor cursor = cursor_;
  auto placed = cursor.advance(delta);
  if (!placed)
    return fail(std::move(placed).error());
  switch (placed->kind) {
    case ClassKind::NeedsSnapshot:
    case ClassKind::Gap:
      // The cursor keeps the gap it saw (or drops a stale one).
      cursor_ = cursor;
      return report_gap();
    case ClassKind::Stale:
      return ignored();
    case ClassKind::Accepted:
      break;
  }
  // A delta carries no publication generation of its own, so the window's is raised by 1. At the
  // maximum that would wrap to 0, which create refuses.
  if (current.publication_generation() == kMaxSequence)
    return fail(ReplayError(StreamError::Kind::SequenceOverflow));

  return extend_window(current.bars(), bar, current.publication_generation() + 1, cursor);
}

// Unlike a delta, an update may also replace the newest bar, and it brings its own publication
// generation.
ApplyResult ReplayConsumer::apply_update(const ReplayUpdate& update) {
  const ReplayBar& bar = update.bar;
  if (!window_)
    return require_snapshot(pending_status(REASON_NO_SNAPSHOT));
  const ReplayWindow& current = *window_;
  if (bar.provenance.session_generation != current.session_generation())
    return leave_stream(REASON_SESSION_CHANGED);
  if (cursor_.state == CURSOR_AWAITING_SNAPSHOT)
    return require_snapshot(pending_status(REASON_SEQUENCE_GAP));

  ReplayCursor cursor = cursor_;
  auto placed = cursor.classify_bar(update);
  if (!placed)
    return fail(std::move(placed).error());
  switch (placed->kind) {
    case ClassKind::NeedsSnapshot:
    case ClassKind::Gap:
      cursor_ = cursor;
      status_ = REASON_SEQUENCE_GAP;
      return require_snapshot(REASON_SEQUENCE_GAP);
    case ClassKind::Stale:
      return ignored();
    case ClassKind::Accepted:
      break;
  }

  const std::vector<ReplayBar>& held = current.bars();
  // With bars 5, 6, 7 held, an update for 7 extends 5, 6 and so replaces the tail, while an update
  // for 8 extends all three.
  const bool replaces_tail = current.last_sequence() == bar.bar.source_sequence;
  return extend_window(
      replaces_tail ? std::span<const ReplayBar>(held).first(held.size() - 1) : std::span(held), bar,
      update.publication_generation, cursor);
}

PublicationIdentity publication_series_identity(const ChartPublication& publication) {
  const BarDefinition& definition = publication.bar_definition;
  // The values are matched by position, so their order must follow the declaration of
  // PublicationIdentity.
  return PublicationIdentity{publication.instrument.instrument_id,
                             definition.id,
                             definition.trade_count,
                             definition.calendar_months,
                             publication.instrument.revision,
                             definition.version,
                             definition.interval_seconds,
                             publication.header.schema_version};
}

// Gives the first position whose sequence is not below the one asked for, or size_ if there is
// none. Positions count from the oldest entry, and the entries must be sorted: among 10, 20, 30,
// asking for 20 gives 1, 25 gives 2 and 40 gives 3.
std::size_t ProvenanceStore::lower_bound(std::uint64_t sequence) const noexcept {
  std::size_t low = 0;
  std::size_t high = size_;
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (at(middle).sequence < sequence)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

// The pointer leads into the store's own slots, so a later record or reserve_for can change or
// invalidate what it points to.
const MarketProvenance* ProvenanceStore::find(std::uint64_t sequence) const noexcept {
  const std::size_t position = lower_bound(sequence);
  if (position == size_ || at(position).sequence != sequence)
    return nullptr;
  return &at(position).provenance;
}

void ProvenanceStore::record(std::uint64_t sequence, const MarketProvenance& provenance) {
  if (limit_ == 0)
    return;
  // Live bars come in sequence order: the common case appends or replaces
  // the newest entry.
  const std::size_t position =
      size_ == 0 || at(size_ - 1).sequence < sequence ? size_ : lower_bound(sequence);
  // A sequence already present is overwritten, so the entries stay unique and a full store evicts
  // nothing for it.
  if (position < size_ && at(position).sequence == sequence) {
    at(position).provenance = provenance;
    return;
  }
  if (size_ < limit_) {
    // Not yet full: slots_ is the entries in order from index 0.
    if (slots_.size() == slots_.capacity())
      reserve_for(std::max<std::size_t>(size_, 64));
    // A late bar goes in at its sorted place and shifts the newer ones up.
    slots_.insert(slots_.begin() + static_cast<std::ptrdiff_t>(position), Entry{sequence, provenance});
    ++size_;
    return;
  }
  // Full: the smallest sequence goes. Below every entry, the new one would be
  // that smallest itself.
  if (position == 0)
    return;
  if (position == size_) {
    // The newest: it takes the oldest's slot, which becomes the ring's end.
    at(0) = Entry{sequence, provenance};
    // With a limit of 3 and 5, 6, 7 held, 8 overwrites 5 and the head moves one slot on, so the
    // order reads 6, 7, 8 without shifting entries.
    head_ = slot(1);
    return;
  }
  // Within: the entries before `position` move down over the oldest and the
  // new one takes the place just below it.
  for (std::size_t i = 1; i < position; ++i)
    at(i - 1) = std::move(at(i));
  // With 2, 4, 6, 8 in a full store, recording 5 finds position 2: 4 moves over 2 and 5 lands at
  // position 1, giving 4, 5, 6, 8.
  at(position - 1) = Entry{sequence, provenance};
}

void ProvenanceStore::reserve_for(std::size_t more) {
  // Never beyond the limit, which a vector's own doubling would pass.
  const std::uint64_t wanted = std::min<std::uint64_t>(limit_, static_cast<std::uint64_t>(size_) + more);
  // An emptied store that held a much longer series gives the rest back.
  if (size_ == 0 && slots_.capacity() > 2 * wanted)
    std::vector<Entry>().swap(slots_);
  // A full store overwrites in place and needs no more room.
  if (wanted > slots_.capacity() && size_ < limit_)
    slots_.reserve(static_cast<std::size_t>(wanted));
}

// Room is made once for the whole batch. Given more bars than the limit, the store ends up with
// the highest sequences.
void record_bar_provenance(ProvenanceStore& store, std::span<const ReplayBar> bars) {
  store.reserve_for(bars.size());
  for (const ReplayBar& bar : bars)
    store.record(bar.bar.source_sequence, bar.provenance);
}

}  // namespace torvelane::chart_integration
