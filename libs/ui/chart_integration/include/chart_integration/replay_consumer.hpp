// The consumer side of a replay: ReplayConsumer keeps a cursor, the series
// identity of the installed snapshot and a bounded window of the newest bars,
// and applies snapshots, deltas and updates (ChartMarketUpdate) to them.
// Windows are immutable once built and share their bars through one
// reference-counted list, so a window handed out may be read on another
// thread while the consumer, which belongs to one thread, moves on. Also the
// series identity of a publication and the bounded store of bar provenance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "chart_integration/publication.hpp"
#include "chart_integration/replay_cursor.hpp"
#include "chart_integration/replay_error.hpp"
#include "foundation/result.hpp"

namespace torvelane::chart_integration {

// A queued market update of a chart: index 0 a snapshot, 1 a delta, 2 an update.
using ChartMarketUpdate = std::variant<ChartPublication, ReplayDelta, ReplayUpdate>;

// All four numbers non-zero, first_sequence <= last_sequence, one bar per
// sequence of the range.
class ReplayWindow {
 public:
  using Bars = std::shared_ptr<const std::vector<ReplayBar>>;

  // The bars are dropped on failure.
  static foundation::Result<ReplayWindow, StreamError> create(std::uint64_t session_generation,
                                                              std::uint64_t publication_generation,
                                                              std::uint64_t first_sequence,
                                                              std::uint64_t last_sequence,
                                                              std::vector<ReplayBar> bars);

  std::uint64_t session_generation() const noexcept { return session_generation_; }
  std::uint64_t publication_generation() const noexcept { return publication_generation_; }
  std::uint64_t first_sequence() const noexcept { return first_sequence_; }
  std::uint64_t last_sequence() const noexcept { return last_sequence_; }
  const std::vector<ReplayBar>& bars() const noexcept { return *bars_; }
  // The shared list itself, for a reader that outlives the window.
  const Bars& shared_bars() const noexcept { return bars_; }

 private:
  ReplayWindow(std::uint64_t session_generation, std::uint64_t publication_generation,
               std::uint64_t first_sequence, std::uint64_t last_sequence, Bars bars) noexcept
      : session_generation_(session_generation),
        publication_generation_(publication_generation),
        first_sequence_(first_sequence),
        last_sequence_(last_sequence),
        bars_(std::move(bars)) {}

  std::uint64_t session_generation_;
  std::uint64_t publication_generation_;
  std::uint64_t first_sequence_;
  std::uint64_t last_sequence_;
  Bars bars_;
};

// Why a snapshot is required; also the consumer's status while it waits for
// one. 3 is the chart view's own reason for a queue overflow.
inline constexpr std::uint8_t REASON_NO_SNAPSHOT = 0;
inline constexpr std::uint8_t REASON_SEQUENCE_GAP = 1;
inline constexpr std::uint8_t REASON_SCHEMA_CHANGED = 2;
inline constexpr std::uint8_t REASON_SESSION_CHANGED = 4;
// The consumer's status after every applied message.
inline constexpr std::uint8_t STATUS_CURRENT = 255;

struct ReplayOutcome {
  enum class Kind : std::uint8_t { Applied, Ignored, ResnapshotRequired };
  Kind kind = Kind::Ignored;
  // Applied: the new window.
  std::optional<ReplayWindow> window;
  // ResnapshotRequired: one of the REASON_ codes.
  std::uint8_t reason = 0;
};

using ApplyResult = foundation::Result<ReplayOutcome, ReplayError>;

class ReplayConsumer {
 public:
  explicit ReplayConsumer(std::uint64_t window_limit) noexcept : window_limit_(window_limit) {}

  // On an error the consumer is unchanged and the message's bars are dropped.
  // Every applied delta or update copies at most window_limit bars.
  ApplyResult apply(ChartMarketUpdate update);

  const ReplayCursor& cursor() const noexcept { return cursor_; }
  const std::optional<InstrumentIdentity>& instrument() const noexcept { return instrument_; }
  const std::optional<BarDefinition>& bar_definition() const noexcept { return bar_definition_; }
  const std::optional<ReplayWindow>& window() const noexcept { return window_; }
  std::uint8_t status() const noexcept { return status_; }
  std::uint64_t window_limit() const noexcept { return window_limit_; }

 private:
  ApplyResult apply_snapshot(ChartPublication publication);
  ApplyResult apply_delta(const ReplayDelta& delta);
  ApplyResult apply_update(const ReplayUpdate& update);
  ReplayOutcome require_snapshot(std::uint8_t reason) noexcept;
  // A session or schema change: the cursor waits for a snapshot.
  ReplayOutcome leave_stream(std::uint8_t reason) noexcept;
  // A gap, or a bar the cursor cannot place; an earlier reason stands.
  ReplayOutcome report_gap() noexcept;
  ReplayOutcome commit(ReplayWindow window, const ReplayCursor& cursor);
  // The window's kept bars followed by `bar`, trimmed, as the new window.
  ApplyResult extend_window(std::span<const ReplayBar> kept, const ReplayBar& bar,
                            std::uint64_t publication_generation, const ReplayCursor& cursor);
  // The status to report while no snapshot has been applied since it was set.
  std::uint8_t pending_status(std::uint8_t when_current) const noexcept {
    return status_ == STATUS_CURRENT ? when_current : status_;
  }
  // Copies of `bars` followed by `last`, the oldest dropped to keep at most
  // window_limit.
  std::vector<ReplayBar> trimmed_copy(std::span<const ReplayBar> bars, const ReplayBar& last) const;

  ReplayCursor cursor_;
  std::optional<InstrumentIdentity> instrument_;
  std::optional<BarDefinition> bar_definition_;
  std::optional<ReplayWindow> window_;
  std::uint8_t status_ = 0;
  std::uint64_t window_limit_;
};

// What names a chart's series: the instrument and bar definition identities
// and the header's schema version.
struct PublicationIdentity {
  std::string instrument_id;
  std::string bar_definition_id;
  std::optional<std::uint32_t> trade_count;
  std::optional<std::uint32_t> calendar_months;
  std::uint64_t instrument_revision = 0;
  std::uint32_t bar_definition_version = 0;
  std::uint32_t interval_seconds = 0;
  std::uint32_t schema_version = 0;

  friend bool operator==(const PublicationIdentity&, const PublicationIdentity&) = default;
};

PublicationIdentity publication_series_identity(const ChartPublication& publication);

// The provenance of the newest bars a chart holds, by source sequence. One
// flat ring of at most `limit` entries in sequence order, allocated once and
// reused: a chart records a provenance per live bar, and a node per bar
// scattered freed blocks of this size over the heap.
class ProvenanceStore {
 public:
  struct Entry {
    std::uint64_t sequence = 0;
    MarketProvenance provenance;
  };

  explicit ProvenanceStore(std::uint64_t limit) noexcept : limit_(limit) {}

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::uint64_t limit() const noexcept { return limit_; }
  // The entry of the smallest and of the largest sequence; none when empty.
  const Entry* oldest() const noexcept { return empty() ? nullptr : &at(0); }
  const Entry* newest() const noexcept { return empty() ? nullptr : &at(size_ - 1); }
  // The provenance under `sequence`, if held.
  const MarketProvenance* find(std::uint64_t sequence) const noexcept;
  // Drops every entry; the storage stays for the next series, which gives
  // back what it does not need when it is recorded.
  void clear() noexcept {
    slots_.clear();
    size_ = 0;
    head_ = 0;
  }
  // The entries the storage holds room for, never above the limit.
  std::size_t capacity() const noexcept { return slots_.capacity(); }

 private:
  friend void record_bar_provenance(ProvenanceStore& store, std::span<const ReplayBar> bars);

  // The entry at `position` in sequence order.
  const Entry& at(std::size_t position) const noexcept { return slots_[slot(position)]; }
  Entry& at(std::size_t position) noexcept { return slots_[slot(position)]; }
  std::size_t slot(std::size_t position) const noexcept {
    const std::size_t index = head_ + position;
    return index < slots_.size() ? index : index - slots_.size();
  }
  // The first position whose sequence is not below `sequence`.
  std::size_t lower_bound(std::uint64_t sequence) const noexcept;
  void record(std::uint64_t sequence, const MarketProvenance& provenance);
  // Room for `more` entries beyond those held, within the limit.
  void reserve_for(std::size_t more);

  // Until the ring is full, head_ is 0 and slots_ holds size_ entries; once
  // full, slots_ holds limit entries and the oldest is at head_.
  std::vector<Entry> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::uint64_t limit_;
};

// Stores a copy of each bar's provenance under its sequence, replacing what
// was there, then drops the smallest sequences beyond the store's limit.
void record_bar_provenance(ProvenanceStore& store, std::span<const ReplayBar> bars);

}  // namespace torvelane::chart_integration
