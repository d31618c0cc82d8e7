// FeedDiagnostics, the live per-feed diagnostics record a provider session
// keeps up to date: connection and order-book state codes, the recovery
// reason, the session generation with its reconnect count, times in
// nanoseconds since the session was built, and saturating counters. A plain
// value; the provider session decides what it writes.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

namespace torvelane::market_engine {

inline constexpr std::uint8_t FEED_NO_RECOVERY_REASON = 255;

struct FeedDiagnostics {
  // 0 parked, 1 connecting, 3 streaming, 4 failed, 5 stopped.
  std::uint8_t connection_state = 0;
  // A provider failure class, or FEED_NO_RECOVERY_REASON.
  std::uint8_t recovery_reason = FEED_NO_RECOVERY_REASON;
  // 0 reset, 1 snapshot received, 3 sequence gap.
  std::uint8_t order_book_state = 0;
  std::uint64_t session_generation = 0;
  std::uint64_t reconnect_count = 0;
  std::optional<std::uint64_t> uptime_start;
  std::optional<std::uint64_t> last_heartbeat;
  std::optional<std::uint64_t> last_message;
  std::optional<std::uint64_t> last_provider_timestamp;
  std::uint64_t trades = 0;
  std::uint64_t quotes = 0;
  std::uint64_t depth_snapshots = 0;
  std::uint64_t depth_deltas = 0;
  std::uint64_t publications = 0;
  std::uint64_t gaps = 0;
  std::uint64_t duplicates = 0;
  std::uint64_t malformed_messages = 0;
  std::uint64_t stale_callbacks = 0;
  std::uint64_t overflows = 0;
  std::uint64_t coalesced_ui_updates = 0;

  friend bool operator==(const FeedDiagnostics&, const FeedDiagnostics&) = default;
};

inline void saturating_increment(std::uint64_t& counter) {
  if (counter != std::numeric_limits<std::uint64_t>::max())
    ++counter;
}

}  // namespace torvelane::market_engine
