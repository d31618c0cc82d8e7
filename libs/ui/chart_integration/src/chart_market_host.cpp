/*
 * Tracks a chart's place in its market update stream and the recovery request that is open while
 * it needs a fresh snapshot. install starts from a publication; request_resnapshot drops the
 * queued updates and opens a request, and mark_request_sent counts each sending. reposition ends
 * the recovery by taking over a new publication's position, while recovery_failed and
 * refuse_recovery make the request ready to send again or abandon it at the attempt limit. The
 * counters gathered on the way are copied out by status.
 */
#include "chart_integration/chart_market_host.hpp"

#include <limits>

namespace torvelane::chart_integration {

// The next update expected is the one after the batch: a batch ending at 41 gives 42.
ReplayCursor cursor_after(const ChartPublication& publication) {
  const auto& bars = publication.batch.bars();
  ReplayCursor cursor;
  cursor.state = CURSOR_POSITIONED;
  cursor.next_sequence = publication.batch.last_sequence() + 1;
  cursor.gap_pending = false;
  cursor.last_exchange_nanos = bars.empty() ? 0 : bars.back().bar.exchange_timestamp;
  return cursor;
}

std::optional<ChartMarketHost> ChartMarketHost::install(const ChartPublication& publication) {
  // At the largest sequence number the + 1 in cursor_after would wrap to 0, so such a publication
  // is refused, as is one without bars.
  if (publication.batch.last_sequence() == std::numeric_limits<std::uint64_t>::max() ||
      publication.batch.bars().empty())
    return std::nullopt;
  ChartMarketHost host;
  host.cursor = cursor_after(publication);
  host.pending.reserve(MARKET_QUEUE_BOUND);
  host.identity = publication_series_identity(publication);
  host.session_generation = publication.header.session_generation;
  host.publication_generation = publication.header.publication_generation;
  host.last_sequence = publication.header.last_sequence;
  return host;
}

// Each request gets a new id and starts with no attempts. After the largest id the count goes back
// to 1, skipping 0. reposition later measures the recovery time from opened_at.
void ChartMarketHost::open_request(std::uint8_t reason) {
  request = RecoveryRequest{next_request_id, reason};
  next_request_id = next_request_id == std::numeric_limits<std::uint64_t>::max() ? 1 : next_request_id + 1;
  attempts = 0;
  opened_at = Clock::now();
  saturating_increment(resnapshot_requests);
}

void ChartMarketHost::request_resnapshot() {
  pending.clear();
  cursor.state = CURSOR_AWAITING_SNAPSHOT;
  // Repeated calls share the open snapshot request and keep its id, attempts and start time. A
  // request open for another reason is replaced under a new id.
  if (request && request->reason == RECOVERY_SNAPSHOT_REQUIRED)
    return;
  request_sent = false;
  open_request(RECOVERY_SNAPSHOT_REQUIRED);
}

void ChartMarketHost::mark_request_sent() {
  if (!request)
    return;
  request_sent = true;
  saturating_increment(attempts);
}

// Clearing opened_at keeps a later reposition from counting the abandoned request as a completed
// recovery.
void ChartMarketHost::abandon_request() {
  request.reset();
  attempts = 0;
  opened_at.reset();
  saturating_increment(abandoned_recoveries);
}

void ChartMarketHost::recovery_failed(std::uint64_t id) {
  // A late failure for a request that has since been replaced or closed carries an old id and must
  // not count against the current one.
  if (!request || request->id != id)
    return;
  saturating_increment(failed_attempts);
  if (attempts >= RECOVERY_ATTEMPT_LIMIT)
    abandon_request();
  // Below the limit the request stays open under the same id, marked unsent.
  request_sent = false;
}

// Counts the refusal both as a rejected snapshot and as a failed attempt, and applies the same
// limit as recovery_failed, without comparing ids.
void ChartMarketHost::refuse_recovery() {
  saturating_increment(rejected_snapshots);
  saturating_increment(failed_attempts);
  if (attempts >= RECOVERY_ATTEMPT_LIMIT)
    abandon_request();
  request_sent = false;
}

void ChartMarketHost::reposition(const ChartPublication& publication) {
  pending.clear();
  cursor = cursor_after(publication);
  identity = publication_series_identity(publication);
  session_generation = publication.header.session_generation;
  publication_generation = publication.header.publication_generation;
  last_sequence = publication.header.last_sequence;
  // Must run before opened_at is reset below. A reposition with no recovery open leaves the time
  // and the counter alone.
  if (opened_at) {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - *opened_at).count();
    last_recovery_nanos = elapsed < 0 ? 0 : static_cast<std::uint64_t>(elapsed);
    saturating_increment(recoveries_completed);
  }
  opened_at.reset();
  request.reset();
  request_sent = false;
  attempts = 0;
}

ChartMarketStatus ChartMarketHost::status() const {
  ChartMarketStatus status;
  if (request)
    status.recovery_request_id = request->id;
  status.last_recovery_nanos = last_recovery_nanos;
  status.queued_updates = pending.size();
  status.overflows = overflows;
  status.resnapshot_requests = resnapshot_requests;
  status.recoveries_completed = recoveries_completed;
  status.failed_attempts = failed_attempts;
  status.abandoned_recoveries = abandoned_recoveries;
  status.attempts = attempts;
  status.ignored_snapshots = ignored_snapshots;
  status.rejected_snapshots = rejected_snapshots;
  // The chart is stale while it waits for a snapshot as well as while a gap is still pending.
  status.stale = !cursor.positioned() || cursor.gap_pending;
  status.recovery_pending = request.has_value();
  status.request_sent = request_sent;
  return status;
}

}  // namespace torvelane::chart_integration
