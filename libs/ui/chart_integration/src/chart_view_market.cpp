/*
 * Brings market data into the chart. enqueue_market_update puts publications, deltas and tail
 * updates into a bounded queue on the market host. apply_queued_market_updates drains it in one
 * pass, working on copies of the host's position that are written back once the batch has passed
 * without an error. A snapshot reinstalls the whole publication, while loose bars go into
 * primary_rows and, through stream_rows_, into the engine's price and volume series. After an
 * overflow, a gap or an error the host asks for a snapshot, and the answer comes in through
 * apply_recovery_snapshot under that request's id.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>

#include "bar_decimals.hpp"
#include "chart_integration/chart_view.hpp"
#include "lumetracharts_core/series_row_validation.hpp"

namespace torvelane::chart_integration {

using lumetracharts::engine::IndicatorRowChange;
using lumetracharts::engine::SeriesPresence;

namespace {

// The largest sequence value. A snapshot that ends on it is refused, because no later update could
// be numbered after it.
constexpr std::uint64_t NO_SEQUENCE_LEFT = std::numeric_limits<std::uint64_t>::max();

std::uint64_t elapsed_nanos(std::chrono::steady_clock::time_point since) {
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - since).count();
  // The count is signed, and a negative one would turn into a huge value in the cast.
  return elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
}

}  // namespace

// An empty result means the update was queued. Getting the update back means it was not taken,
// either because there is no host or because the queue was full.
std::optional<ChartMarketUpdate> LumetraChartView::enqueue_market_update(ChartMarketUpdate update) {
  if (!market_host)
    return update;
  ChartMarketHost& host = *market_host;
  if (host.pending.size() < host.bound) {
    host.pending.push_back(std::move(update));
    return std::nullopt;
  }
  saturating_increment(host.overflows);
  // A full queue loses its whole contents, not just the newest update, since the bars after a hole
  // could not be placed. Until a snapshot arrives, the awaiting state makes the drain skip deltas
  // and tail updates.
  host.pending.clear();
  host.cursor.state = CURSOR_AWAITING_SNAPSHOT;
  if (!host.request)
    host.open_request(RECOVERY_QUEUE_OVERFLOW);
  return update;
}

ChartMarketStatus LumetraChartView::market_data_status() const {
  return market_host ? market_host->status() : ChartMarketStatus{};
}

foundation::Result<bool, ReplayError> LumetraChartView::apply_recovery_snapshot(
    std::uint64_t request_id, const ChartPublication& publication) {
  if (!market_host)
    return false;
  ChartMarketHost& host = *market_host;
  // The answer counts only for the request that is open, has been sent and carries the same id. A
  // late or repeated answer is tallied and changes nothing else.
  if (!host.request_sent || !host.request || host.request->id != request_id) {
    saturating_increment(host.ignored_snapshots);
    return false;
  }
  const PublicationHeader& header = publication.header;
  bool accepted = header.session_generation >= host.session_generation &&
                  publication_series_identity(publication) == host.identity;
  // Within one session neither counter may go back, while a newer session skips this test. From
  // generation 5 and sequence 100, (5, 100) is accepted, although a queued snapshot would have to
  // be newer, and (6, 90) is refused.
  if (accepted && header.session_generation == host.session_generation) {
    const bool same = header.publication_generation == host.publication_generation &&
                      header.last_sequence == host.last_sequence;
    accepted = same || (header.publication_generation >= host.publication_generation &&
                        header.last_sequence >= host.last_sequence);
  }
  if (!accepted) {
    host.refuse_recovery();
    return false;
  }
  // Both failures are returned before the host is repositioned, so the shown bars and the host's
  // position stay as they were.
  if (publication.batch.last_sequence() == NO_SEQUENCE_LEFT)
    return foundation::fail(ReplayError(StreamError::Kind::SequenceOverflow));
  if (publication.batch.bars().empty())
    return foundation::fail(ReplayError(StreamError::Kind::EmptySnapshot));
  host.reposition(publication);
  reinstall_publication(publication, {});
  return true;
}

void LumetraChartView::reinstall_publication(const ChartPublication& publication,
                                             std::span<const ReplayBar> extra) {
  install_publication_bars(volume_series, publication, extra, chart_type);
  apply_chart_type();
  adopt_publication(publication);
  invalidate_frame();
  layout_dirty = true;
}

MarketUpdateKind LumetraChartView::apply_queued_market_updates() {
  if (!market_host)
    return MarketUpdateKind::None;
  ChartMarketHost& host = *market_host;
  // Swapped, not moved, so that both the queue and this batch keep the
  // storage reserved for them.
  drained_.swap(host.pending);
  accepted_.clear();
  // Most frames drain nothing: they change nothing and cost nothing.
  if (drained_.empty())
    return MarketUpdateKind::None;

  // The loop works on local copies of the position. A failure halfway through can then drop the
  // batch without leaving the host partly advanced.
  ReplayCursor cursor = host.cursor;
  // The host's identity until a snapshot brings its own: read in place, not
  // copied, as a tail update leaves it as it is.
  std::optional<PublicationIdentity> snapshot_identity;
  const PublicationIdentity* identity = &host.identity;
  std::uint64_t session = host.session_generation;
  std::uint64_t generation = host.publication_generation;
  std::uint64_t last_sequence = host.last_sequence;
  const ChartPublication* snapshot = nullptr;
  std::optional<ReplayError> failure;

  // Unlike the local copies, this writes to the host at once, and an already open request is left
  // as it is.
  const auto open_gap_request = [&host] {
    if (!host.request)
      host.open_request(RECOVERY_SNAPSHOT_REQUIRED);
  };
  // Bars of another session or schema never belong to what is shown, even
  // when their sequence would fit.
  const auto same_stream = [&](const ReplayBar& bar) {
    // session and identity are captured by reference, so bars that follow a snapshot in the same
    // batch are checked against that snapshot's session and schema.
    return bar.provenance.session_generation == session &&
           bar.provenance.schema_version == identity->schema_version;
  };

  for (const ChartMarketUpdate& update : drained_) {
    if (const auto* publication = std::get_if<ChartPublication>(&update)) {
      // While a request is open, queued snapshots are passed over; its answer comes through
      // apply_recovery_snapshot.
      if (host.request) {
        saturating_increment(host.ignored_snapshots);
        continue;
      }
      const PublicationHeader& header = publication->header;
      // A later session wins outright. Within the same session neither counter may fall and at
      // least one must rise: from (7, 40), (7, 50) passes, while (7, 40) and (8, 30) do not.
      const bool newer =
          header.session_generation > session ||
          (header.session_generation == session && header.publication_generation >= generation &&
           header.last_sequence >= last_sequence &&
           (header.publication_generation > generation || header.last_sequence > last_sequence));
      if (!newer || publication_series_identity(*publication) != *identity) {
        saturating_increment(host.rejected_snapshots);
        continue;
      }
      if (publication->batch.last_sequence() == NO_SEQUENCE_LEFT) {
        failure = ReplayError(StreamError::Kind::SequenceOverflow);
        break;
      }
      if (publication->batch.bars().empty()) {
        failure = ReplayError(StreamError::Kind::EmptySnapshot);
        break;
      }
      cursor = cursor_after(*publication);
      snapshot_identity = publication_series_identity(*publication);
      // Points into the local optional, so host.identity stays untouched until the batch is
      // committed.
      identity = &*snapshot_identity;
      session = header.session_generation;
      generation = header.publication_generation;
      last_sequence = header.last_sequence;
      // Bars accepted before this snapshot are superseded by it. Those accepted later are laid
      // over it as extra bars.
      accepted_.clear();
      snapshot = publication;
    } else if (const auto* delta = std::get_if<ReplayDelta>(&update)) {
      // Bars of another stream, and bars that arrive while a snapshot is awaited, are skipped
      // without counting as a failure.
      if (!same_stream(delta->bar) || cursor.state == CURSOR_AWAITING_SNAPSHOT)
        continue;
      auto placed = cursor.advance(*delta);
      if (!placed) {
        failure = placed.error();
        break;
      }
      if (placed->kind == ReplayClass::Kind::Accepted) {
        // Holds a pointer into drained_, not a copy, so drained_ must not change until release
        // runs.
        accepted_.push_back(&delta->bar);
        last_sequence = delta->sequence;
      } else if (placed->kind == ReplayClass::Kind::Gap) {
        open_gap_request();
      }
    } else {
      const auto& tail = std::get<ReplayUpdate>(update);
      // The generation must be strictly higher, and an accepted tail raises it. Of two tails with
      // the same generation the second is therefore skipped.
      if (!same_stream(tail.bar) || tail.publication_generation <= generation ||
          cursor.state == CURSOR_AWAITING_SNAPSHOT)
        continue;
      auto placed = cursor.classify_bar(tail);
      if (!placed) {
        failure = placed.error();
        break;
      }
      if (placed->kind == ReplayClass::Kind::Accepted) {
        accepted_.push_back(&tail.bar);
        // The maximum keeps a bar with an older source sequence from turning the position back.
        last_sequence = std::max(last_sequence, tail.bar.bar.source_sequence);
        generation = tail.publication_generation;
      } else if (placed->kind == ReplayClass::Kind::Gap) {
        open_gap_request();
      }
    }
  }

  // Every way out below goes through here. accepted_ points into drained_, so both are emptied
  // together, and drained_ has to be empty before the next swap or applied updates would land in
  // the host's queue again.
  const auto release = [this] {
    accepted_.clear();
    drained_.clear();
  };
  // One bad update discards the whole batch, including bars accepted before it. The snapshot asked
  // for here takes their place.
  if (failure) {
    release();
    host.request_resnapshot();
    std::fprintf(stderr, "replay update rejected; snapshot required: %s\n", failure->display().c_str());
    return MarketUpdateKind::None;
  }
  // Committed even when no bar was accepted, so that whatever the cursor learned in the loop is
  // kept.
  host.cursor = cursor;
  if (snapshot_identity)
    host.identity = std::move(*snapshot_identity);
  host.session_generation = session;
  host.publication_generation = generation;
  host.last_sequence = last_sequence;
  if (snapshot == nullptr && accepted_.empty()) {
    release();
    return MarketUpdateKind::None;
  }

  const auto started = std::chrono::steady_clock::now();
  MarketUpdateKind kind = MarketUpdateKind::TailReplace;
  if (snapshot != nullptr) {
    kind = MarketUpdateKind::Snapshot;
    std::vector<ReplayBar> extra;
    extra.reserve(accepted_.size());
    for (const ReplayBar* bar : accepted_)
      extra.push_back(*bar);
    reinstall_publication(*snapshot, extra);
    record_bar_provenance(provenance, extra);
  } else {
    // Looked up before the accepted bars are recorded below. Afterwards the newest entry could be
    // one of them, and no bar would seem newer.
    const ProvenanceStore::Entry* newest = provenance.newest();
    // One bar beyond the newest known time is enough for Append: with the newest at 1000, bars at
    // 1000 and 1060 append, while a lone bar at 1000 is a TailReplace.
    const bool appends =
        newest == nullptr || std::any_of(accepted_.begin(), accepted_.end(), [&](const ReplayBar* bar) {
          return bar->bar.exchange_timestamp > newest->provenance.exchange_nanos;
        });
    if (appends)
      kind = MarketUpdateKind::Append;
  }

  const std::uint8_t scale = price_decimals;
  // Starts from two decimals, or fewer if the price scale has fewer, and widens to what the
  // accepted bars need. With a scale of 5, bars needing 2 and 4 decimals give 4.
  std::uint8_t needed = std::min<std::uint8_t>(scale, 2);
  for (const ReplayBar* bar : accepted_)
    needed = std::max(needed, detail::bar_decimals(bar->bar, scale));
  // Read after reinstall_publication has run. The precision is only widened here, so the price
  // labels do not lose digits when a rounder bar comes in.
  const std::uint8_t previous_decimals = display_precision;
  display_precision = std::max(display_precision, needed);

  if (snapshot != nullptr) {
    if (display_precision != previous_decimals)
      apply_price_format();
  } else {
    for (const ReplayBar* bar : accepted_)
      record_bar_provenance(provenance, std::span<const ReplayBar>(bar, 1));
    stream_rows_.clear();
    for (const ReplayBar* replay : accepted_) {
      const CanonicalBar& bar = replay->bar;
      // Prices and volume are scaled integers: an open of 12345 with a price_factor of 100 becomes
      // 123.45.
      const StreamRow row{static_cast<double>(bar.open_time),
                          static_cast<double>(bar.open) / price_factor,
                          static_cast<double>(bar.high) / price_factor,
                          static_cast<double>(bar.low) / price_factor,
                          static_cast<double>(bar.close) / price_factor,
                          static_cast<double>(bar.volume) / volume_factor};
      stream_rows_.push_back(row);
      // The view's own rows are updated alongside the engine's series, which are fed from
      // stream_rows_ after the loop.
      insert_primary_row(row.time, row.open, row.high, row.low, row.close);
    }
    feed_series(0, false);
    feed_series(volume_series, true);
    if (display_precision != previous_decimals)
      apply_price_format();
  }
  invalidate_frame();
  if (snapshot != nullptr)
    market_apply_nanos = elapsed_nanos(started);
  release();
  return kind;
}

void LumetraChartView::insert_primary_row(double time, double open, double high, double low, double close) {
  auto& rows = primary_rows;
  // Relies on rows.time being in ascending order and keeps it so. With times 60, 120 and 180, a
  // bar at 120 overwrites index 1, one at 150 goes in at index 2 and one at 240 is added at the
  // end.
  const auto at = std::lower_bound(rows.time.begin(), rows.time.end(), time);
  const auto index = static_cast<std::size_t>(at - rows.time.begin());
  if (at != rows.time.end() && *at == time) {
    rows.open[index] = open;
    rows.high[index] = high;
    rows.low[index] = low;
    rows.close[index] = close;
    return;
  }
  const auto offset = static_cast<std::ptrdiff_t>(index);
  // The five columns share one index, so a row must go into all of them at the same offset.
  rows.time.insert(at, time);
  rows.open.insert(rows.open.begin() + offset, open);
  rows.high.insert(rows.high.begin() + offset, high);
  rows.low.insert(rows.low.begin() + offset, low);
  rows.close.insert(rows.close.begin() + offset, close);
}

bool LumetraChartView::feed_series(SeriesId id, bool volume_values) {
  if (engine.has_series(id) != SeriesPresence::live)
    return false;
  engine.mark_series_changed(id);
  // Taken before the rows go in, so that the indicators are told which revision the change started
  // from.
  const std::uint64_t revision = engine.data.series_revision(id).value_or(0);
  std::optional<std::uint64_t> first_row;
  for (const StreamRow& row : stream_rows_) {
    const lumetracharts::core::RowValues values =
        volume_values ? lumetracharts::core::RowValues::flat(row.volume)
                      : lumetracharts::core::RowValues{row.open, row.high, row.low, row.close};
    const auto checked_time = lumetracharts::core::time_from_seconds_f64(row.time);
    // A row with an unusable time or unusable values is left out and the others still go in. If
    // none is usable the function returns false before the commit.
    if (!checked_time ||
        lumetracharts::core::check_row_values(values.open, values.high, values.low, values.close) !=
            lumetracharts::core::RowValuesCheck::Usable)
      continue;
    const std::int64_t time = *checked_time;
    const std::uint64_t index = engine.data.series_view_or_empty(id).lower_bound_time(time);
    // Keeps the lowest index touched, whatever the order of the rows: 12, 10 and 11 give 10. The
    // indicators are updated from there.
    first_row = std::min(first_row.value_or(index), index);
    engine.data.upsert_row(id, time, values, {}, lumetracharts::core::MaintainSummaries::yes);
  }
  if (!first_row)
    return false;
  const bool trimmed = engine.enforce_series_row_limit(id);
  engine.commit();
  // If the row limit removed rows, the index found earlier may no longer fit, so 0 is passed
  // instead.
  engine.update_indicators_for_series(id, IndicatorRowChange{trimmed ? 0 : *first_row, revision, trimmed});
  return true;
}

}  // namespace torvelane::chart_integration
