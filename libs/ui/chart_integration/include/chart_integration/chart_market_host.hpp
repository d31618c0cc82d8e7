// ChartMarketHost: the market-data state of a chart view created from a
// publication: the cursor in its bar stream, the bounded queue of updates
// waiting for the next render, the installed series identity and generations,
// and the recovery request with every counter the desktop reads back as
// ChartMarketStatus. UI thread only; the queue's storage is reserved once at
// install and never grows.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "chart_integration/publication.hpp"
#include "chart_integration/replay_consumer.hpp"
#include "chart_integration/replay_cursor.hpp"

namespace torvelane::chart_integration {

// An update was rejected, a gap was found, or a resnapshot was asked for.
inline constexpr std::uint8_t RECOVERY_SNAPSHOT_REQUIRED = 1;
// The queue overflowed.
inline constexpr std::uint8_t RECOVERY_QUEUE_OVERFLOW = 3;

inline constexpr std::uint64_t MARKET_QUEUE_BOUND = 64;
// Sends of one request before a refusal or failure gives it up.
inline constexpr std::uint64_t RECOVERY_ATTEMPT_LIMIT = 3;

struct RecoveryRequest {
  std::uint64_t id = 0;
  std::uint8_t reason = 0;
  friend bool operator==(const RecoveryRequest&, const RecoveryRequest&) = default;
};

struct ChartMarketStatus {
  std::optional<std::uint64_t> recovery_request_id;
  std::optional<std::uint64_t> last_recovery_nanos;
  std::uint64_t queued_updates = 0;
  std::uint64_t overflows = 0;
  std::uint64_t resnapshot_requests = 0;
  std::uint64_t recoveries_completed = 0;
  std::uint64_t failed_attempts = 0;
  std::uint64_t abandoned_recoveries = 0;
  std::uint64_t attempts = 0;
  std::uint64_t ignored_snapshots = 0;
  std::uint64_t rejected_snapshots = 0;
  bool stale = false;
  bool recovery_pending = false;
  bool request_sent = false;
  friend bool operator==(const ChartMarketStatus&, const ChartMarketStatus&) = default;
};

// Adds 1 and stays at the largest value once there.
constexpr void saturating_increment(std::uint64_t& counter) noexcept {
  if (counter != UINT64_MAX)
    ++counter;
}

class ChartMarketHost {
 public:
  using Clock = std::chrono::steady_clock;

  // Nothing for a publication whose last sequence is the largest value (the
  // cursor could not move past it).
  static std::optional<ChartMarketHost> install(const ChartPublication& publication);

  // Drops the queue, waits for a snapshot and opens a reason-1 request unless
  // one is pending; a pending overflow request is replaced under a new id.
  void request_resnapshot();
  // The desktop sent the pending request and the session accepted it.
  void mark_request_sent();
  // The market session reports that recovery for `id` failed.
  void recovery_failed(std::uint64_t id);
  // Opens a request with the next id; the queue and the cursor stay.
  void open_request(std::uint8_t reason);
  // A refused recovery snapshot: counted, and given up after the last attempt.
  void refuse_recovery();
  // Back to the stream of `publication`, which has bars and a last sequence
  // below the largest value: queue dropped, request closed.
  void reposition(const ChartPublication& publication);

  ChartMarketStatus status() const;

  std::optional<std::uint64_t> last_recovery_nanos;
  ReplayCursor cursor;
  std::vector<ChartMarketUpdate> pending;
  std::uint64_t bound = MARKET_QUEUE_BOUND;
  PublicationIdentity identity;
  std::optional<Clock::time_point> opened_at;
  std::optional<RecoveryRequest> request;
  std::uint64_t session_generation = 0;
  std::uint64_t publication_generation = 0;
  std::uint64_t last_sequence = 0;
  std::uint64_t overflows = 0;
  std::uint64_t resnapshot_requests = 0;
  std::uint64_t attempts = 0;
  std::uint64_t next_request_id = 1;
  std::uint64_t recoveries_completed = 0;
  std::uint64_t failed_attempts = 0;
  std::uint64_t abandoned_recoveries = 0;
  std::uint64_t ignored_snapshots = 0;
  std::uint64_t rejected_snapshots = 0;
  bool request_sent = false;

 private:
  ChartMarketHost() = default;
  void abandon_request();
};

// The cursor a publication leaves its receiver at: positioned after its last
// sequence, at its last bar's time.
ReplayCursor cursor_after(const ChartPublication& publication);

}  // namespace torvelane::chart_integration
