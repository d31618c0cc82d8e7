// A receiver's position in a bar stream (ReplayCursor) and the two single-bar
// messages it places: ReplayDelta (a bar that follows a given sequence) and
// ReplayUpdate (a bar that appends or replaces the forming newest bar). The
// cursor is a plain value owned by one thread; classifying allocates nothing.
#pragma once

#include <cstdint>

#include "chart_integration/publication.hpp"
#include "chart_integration/replay_error.hpp"
#include "foundation/result.hpp"

namespace torvelane::chart_integration {

struct ReplayUpdate {
  ReplayBar bar;
  // Non-zero.
  std::uint64_t publication_generation = 0;
  // Chosen by the producer for the chart view; not read here.
  std::uint8_t update_kind = 0;
  // True when the producer started a new bar, false when it replaced its
  // forming newest bar.
  bool appends = false;
};

struct ReplayDelta {
  ReplayBar bar;
  // The sequence it follows, and the one it carries (the bar's source_sequence).
  std::uint64_t previous_sequence = 0;
  std::uint64_t sequence = 0;
};

struct ReplayClass {
  enum class Kind : std::uint8_t {
    // The bar continues the stream or replaces its newest bar.
    Accepted,
    // Older than what the cursor has; ignore it.
    Stale,
    // The cursor cannot place the bar (not positioned, or a gap is pending).
    NeedsSnapshot,
    // Ahead of the cursor; a snapshot is required.
    Gap,
  };
  Kind kind = Kind::Accepted;
  // The cursor's next sequence and the bar's, for Stale and Gap; informational.
  std::uint64_t expected = 0;
  std::uint64_t received = 0;
};

using ClassifyResult = foundation::Result<ReplayClass, ReplayError>;

inline constexpr std::uint64_t CURSOR_POSITIONED = 1;
// The initial state, and the state after a session or schema change.
inline constexpr std::uint64_t CURSOR_AWAITING_SNAPSHOT = 2;

struct ReplayCursor {
  // Any value other than CURSOR_POSITIONED counts as not positioned.
  std::uint64_t state = CURSOR_AWAITING_SNAPSHOT;
  // One more than the newest accepted bar's sequence.
  std::uint64_t next_sequence = 0;
  // A gap was seen and no snapshot has closed it yet.
  bool gap_pending = false;
  // Of the newest accepted bar.
  std::int64_t last_exchange_nanos = 0;

  bool positioned() const noexcept { return state == CURSOR_POSITIONED; }

  // Places a bar that follows `delta.previous_sequence`; an accepted bar moves
  // the cursor on. On an error the cursor is unchanged.
  ClassifyResult advance(const ReplayDelta& delta);
  // Places an update: a replacement of the newest bar is checked here, an
  // append goes through advance. A pending gap stops appends only.
  ClassifyResult classify_bar(const ReplayUpdate& update);

  friend bool operator==(const ReplayCursor&, const ReplayCursor&) = default;
};

}  // namespace torvelane::chart_integration
