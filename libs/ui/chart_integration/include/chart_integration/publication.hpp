// The market publication model: ReplayBar (a bar with its provenance),
// StreamBatch, PublicationHeader and ChartPublication, the self-checking
// snapshot the market worker hands a chart, with its validators, builders and
// the SHA-256 checksum over the canonical market values. Pure values and
// functions that may run on any thread; validation and the checksum are
// single passes over the bars that allocate nothing of their own besides the
// result.
//
// A publication's checksum is a function of its canonical values, so it is
// computed where it is compared or asked for, not each time one is built:
// hashing the canonical bytes of a full snapshot costs several times what
// building it does. validate_publication checks a claimed checksum in its
// pass over the bars; build_publication and republish_publication seal by
// construction and hash nothing.
#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "chart_integration/market_provenance.hpp"
#include "chart_integration/replay_error.hpp"
#include "foundation/result.hpp"
#include "market_engine/canonical_bar.hpp"
#include "market_engine/instrument.hpp"
#include "market_engine/series_definition.hpp"

namespace torvelane::chart_integration {

using market_engine::BarDefinition;
using market_engine::CanonicalBar;
using market_engine::InstrumentIdentity;

// The most bars one publication or stream snapshot carries.
inline constexpr std::uint64_t MAX_STREAM_ITEMS = 32769;

struct ReplayUpdate;

struct ReplayBar {
  MarketProvenance provenance;
  CanonicalBar bar;

  // The bar as an update of a receiver's newest bars (replay_cursor.hpp):
  // validated, with a non-zero publication generation; the bar is dropped on
  // failure.
  static foundation::Result<ReplayUpdate, ReplayError> with_cursor_fields(
      ReplayBar bar, std::uint64_t publication_generation, std::uint8_t update_kind, bool appends);

  friend bool operator==(const ReplayBar&, const ReplayBar&) = default;
};

using Sha256Digest = std::array<std::uint8_t, 32>;

// The evidence a publication carries beside its bars. Its SHA-256 seal is
// not stored with it: ChartPublication::checksum.
struct PublicationHeader {
  std::uint64_t session_generation = 0;
  std::uint64_t publication_generation = 0;
  std::uint64_t first_sequence = 0;
  std::uint64_t last_sequence = 0;
  std::uint32_t schema_version = 0;

  friend bool operator==(const PublicationHeader&, const PublicationHeader&) = default;
};

// 1 <= first_sequence <= last_sequence, 1 to MAX_STREAM_ITEMS bars, one bar
// per sequence of the range.
class StreamBatch {
 public:
  // The bars are dropped on failure.
  static foundation::Result<StreamBatch, StreamError> create(std::uint64_t first_sequence,
                                                             std::uint64_t last_sequence,
                                                             std::vector<ReplayBar> bars);

  const std::vector<ReplayBar>& bars() const noexcept { return bars_; }
  // The bars, for a holder that is done with the batch (it is left empty).
  std::vector<ReplayBar> release_bars() && noexcept { return std::move(bars_); }
  std::uint64_t first_sequence() const noexcept { return first_sequence_; }
  std::uint64_t last_sequence() const noexcept { return last_sequence_; }

 private:
  StreamBatch(std::uint64_t first, std::uint64_t last, std::vector<ReplayBar> bars) noexcept
      : bars_(std::move(bars)), first_sequence_(first), last_sequence_(last) {}

  std::vector<ReplayBar> bars_;
  std::uint64_t first_sequence_ = 0;
  std::uint64_t last_sequence_ = 0;
};

// Only validate_publication makes one, so every publication in the program
// has passed it; copies copy every bar (whose texts are shared, immutable).
struct ChartPublication {
  InstrumentIdentity instrument;
  BarDefinition bar_definition;
  StreamBatch batch;
  PublicationHeader header;
  // Built from the market engine's series (not the embedded fixture); carried
  // by copies, not covered by the checksum.
  bool live = false;

  // snapshot_checksum of the publication, hashed on each call.
  Sha256Digest checksum() const noexcept;
};

using PublicationResult = foundation::Result<ChartPublication, ReplayError>;

// The bar checks of the market data model, then provenance sequence and time,
// non-blank event_id, producer, source_id and entitlement_revision, non-zero
// session generation and schema version; the first failure is returned.
foundation::Result<void, ReplayError> validate_replay_bar(const ReplayBar& bar) noexcept;

// Instrument, bar definition, header evidence, every bar, their order and
// range, the claimed checksum, then the batch; the first failure is returned
// and every part dropped.
PublicationResult validate_publication(InstrumentIdentity instrument, bool live, BarDefinition bar_definition,
                                       PublicationHeader header, const Sha256Digest& checksum,
                                       std::vector<ReplayBar> bars);

// Derives the header from the bars (generations and schema version of the
// first, sequences of the first and last) and validates everything but the
// checksum, which is the publication's own by construction.
PublicationResult build_publication(InstrumentIdentity instrument, bool live, BarDefinition bar_definition,
                                    std::uint64_t publication_generation, std::vector<ReplayBar> bars);

// A copy under a new publication generation (and so a new checksum),
// validated again; the source is left as it is.
PublicationResult republish_publication(const ChartPublication& publication,
                                        std::uint64_t publication_generation);

// SHA-256 of the canonical big-endian encoding of the header's evidence, the
// instrument id and revision, the bar definition and every bar with its
// provenance. Symbol, venue, currency, scales and the live flag are outside
// it. Streams its input through a fixed buffer.
Sha256Digest snapshot_checksum(const PublicationHeader& header, const InstrumentIdentity& instrument,
                               const BarDefinition& bar_definition,
                               const std::vector<ReplayBar>& bars) noexcept;

}  // namespace torvelane::chart_integration
