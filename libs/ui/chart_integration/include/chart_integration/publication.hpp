// The market publication model: ReplayBar (a bar with its provenance),
// StreamBatch, PublicationHeader and ChartPublication, the self-checking
// snapshot the market worker hands a chart, with its validators, builders and
// the SHA-256 checksum over the canonical market values. Pure values and
// functions: validation and the checksum are single passes over the bars
// (validation computes the checksum in the same pass) that allocate nothing of
// their own besides the result, and may run on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

// Fields in their canonical (checksum) order. The stage times are carried and
// checksummed, never tested.
struct MarketProvenance {
  std::string event_id;
  std::int64_t event_nanos = 0;
  std::int64_t stage4_nanos = 0;
  std::string producer;
  std::uint32_t schema_version = 0;
  std::string stream_id;
  std::string auxiliary_id;
  std::string entitlement_revision;
  std::uint64_t session_generation = 0;
  std::string source_id;
  // Equals the bar's source_sequence.
  std::uint64_t provenance_sequence = 0;
  // Equals the bar's exchange timestamp.
  std::int64_t exchange_nanos = 0;
  std::int64_t stage1_nanos = 0;
  std::optional<std::int64_t> aux_nanos_a;
  std::int64_t stage2_nanos = 0;
  std::int64_t stage3_nanos = 0;
  std::optional<std::int64_t> aux_nanos_b;
  std::uint64_t aux_a = 0;
  std::uint64_t aux_b = 0;
  std::uint32_t aux_c = 0;
  std::uint32_t aux_kind = 0;

  friend bool operator==(const MarketProvenance&, const MarketProvenance&) = default;
};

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

struct PublicationHeader {
  Sha256Digest checksum{};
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
// has passed it; copies are deep.
struct ChartPublication {
  InstrumentIdentity instrument;
  BarDefinition bar_definition;
  StreamBatch batch;
  PublicationHeader header;
  // Built from the market engine's series (not the embedded fixture); carried
  // by copies, not covered by the checksum.
  bool live = false;
};

using PublicationResult = foundation::Result<ChartPublication, ReplayError>;

// The bar checks of the market data model, then provenance sequence and time,
// non-blank event_id, producer, source_id and entitlement_revision, non-zero
// session generation and schema version; the first failure is returned.
foundation::Result<void, ReplayError> validate_replay_bar(const ReplayBar& bar) noexcept;

// Instrument, bar definition, header evidence, every bar, their order and
// range, the checksum, then the batch; the first failure is returned and every
// part dropped.
PublicationResult validate_publication(InstrumentIdentity instrument, bool live, BarDefinition bar_definition,
                                       PublicationHeader header, std::vector<ReplayBar> bars);

// Derives the header from the bars (generations and schema version of the
// first, sequences of the first and last), seals it and validates.
PublicationResult build_publication(InstrumentIdentity instrument, bool live, BarDefinition bar_definition,
                                    std::uint64_t publication_generation, std::vector<ReplayBar> bars);

// A deep copy under a new publication generation, resealed and validated; the
// source is left as it is.
PublicationResult republish_publication(const ChartPublication& publication,
                                        std::uint64_t publication_generation);

// SHA-256 of the canonical big-endian encoding of the header's evidence, the
// instrument id and revision, the bar definition and every bar with its
// provenance. Symbol, venue, currency, scales, the live flag and the header's
// own checksum are outside it. Streams its input through a fixed buffer.
Sha256Digest snapshot_checksum(const PublicationHeader& header, const InstrumentIdentity& instrument,
                               const BarDefinition& bar_definition,
                               const std::vector<ReplayBar>& bars) noexcept;

}  // namespace torvelane::chart_integration
