// The two errors of the market publication model: StreamError (the shape of a
// range of bars: sequence numbers and counts) and ReplayError (everything
// else: instrument, market data, provenance, snapshot evidence, generations,
// cursor ordering). Both are small copyable values without owned memory; a
// field-name payload is always one of the program's fixed texts. Messages are
// lower case and never end with a full stop.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "market_engine/validation_error.hpp"

namespace torvelane::chart_integration {

class StreamError {
 public:
  // Declaration order is the error's tag order.
  enum class Kind : std::uint8_t {
    EmptySnapshot,
    ItemLimitExceeded,
    ZeroSequence,
    InvalidSequenceRange,
    ItemCountOverflow,
    ItemCountMismatch,
    NonContiguousDelta,
    SequenceOverflow,
  };

  // For the kinds without fields.
  constexpr StreamError(Kind kind) noexcept : kind_(kind) {}  // NOLINT: implicit by design

  static constexpr StreamError item_limit_exceeded(std::uint64_t requested, std::uint64_t maximum) noexcept {
    return {Kind::ItemLimitExceeded, requested, maximum};
  }
  static constexpr StreamError invalid_sequence_range(std::uint64_t first, std::uint64_t last) noexcept {
    return {Kind::InvalidSequenceRange, first, last};
  }
  static constexpr StreamError item_count_overflow(std::uint64_t value) noexcept {
    return {Kind::ItemCountOverflow, value, 0};
  }
  static constexpr StreamError item_count_mismatch(std::uint64_t expected, std::uint64_t actual) noexcept {
    return {Kind::ItemCountMismatch, expected, actual};
  }
  static constexpr StreamError non_contiguous_delta(std::uint64_t expected, std::uint64_t actual) noexcept {
    return {Kind::NonContiguousDelta, expected, actual};
  }

  constexpr Kind kind() const noexcept { return kind_; }

  std::string display() const;
  // The variant name with its named fields, or its one value in parentheses.
  std::string debug() const;

  friend constexpr bool operator==(const StreamError&, const StreamError&) noexcept = default;

 private:
  constexpr StreamError(Kind kind, std::uint64_t first, std::uint64_t second) noexcept
      : kind_(kind), first_(first), second_(second) {}

  Kind kind_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
};

std::string_view name(StreamError::Kind kind) noexcept;

class ReplayError {
 public:
  // Declaration order is the error's tag order.
  enum class Kind : std::uint8_t {
    Instrument,
    MarketData,
    Stream,
    NonIncreasingTimestamp,
    TailTimestampChanged,
    TailOperationMismatch,
    ProvenanceSequenceMismatch,
    ExchangeTimestampOverflow,
    ProvenanceExchangeTimestampMismatch,
    MissingProvenance,
    InvalidProvenanceRevision,
    InvalidSnapshotEvidence,
    SnapshotEvidenceMismatch,
    SnapshotChecksumMismatch,
    SnapshotSessionGenerationRegression,
    StaleSnapshot,
    UncorrelatedRecoverySnapshot,
  };

  // The nested errors convert implicitly, so that a failing check of the
  // market data model or of a stream range can be returned as it stands.
  ReplayError(market_engine::InstrumentIdentityError error) noexcept  // NOLINT: implicit by design
      : kind_(Kind::Instrument), instrument_(error) {}
  ReplayError(market_engine::MarketDataValidationError error) noexcept  // NOLINT: implicit by design
      : kind_(Kind::MarketData), market_data_(error) {}
  ReplayError(StreamError error) noexcept  // NOLINT: implicit by design
      : kind_(Kind::Stream), stream_(error) {}
  // For the kinds without fields: InvalidProvenanceRevision, SnapshotChecksumMismatch.
  ReplayError(Kind kind) noexcept : kind_(kind) {}  // NOLINT: implicit by design

  static ReplayError non_increasing_timestamp(std::uint64_t source_sequence) noexcept {
    return with_values(Kind::NonIncreasingTimestamp, source_sequence);
  }
  static ReplayError tail_timestamp_changed(std::uint64_t source_sequence) noexcept {
    return with_values(Kind::TailTimestampChanged, source_sequence);
  }
  static ReplayError tail_operation_mismatch(std::uint64_t source_sequence) noexcept {
    return with_values(Kind::TailOperationMismatch, source_sequence);
  }
  static ReplayError provenance_sequence_mismatch(std::uint64_t bar, std::uint64_t provenance) noexcept {
    return with_values(Kind::ProvenanceSequenceMismatch, bar, provenance);
  }
  static ReplayError exchange_timestamp_overflow(std::uint64_t source_sequence) noexcept {
    return with_values(Kind::ExchangeTimestampOverflow, source_sequence);
  }
  static ReplayError provenance_exchange_timestamp_mismatch(std::uint64_t source_sequence,
                                                            std::int64_t bar_seconds,
                                                            std::int64_t provenance_nanos) noexcept {
    ReplayError error = with_values(Kind::ProvenanceExchangeTimestampMismatch, source_sequence);
    error.signed_[0] = bar_seconds;
    error.signed_[1] = provenance_nanos;
    return error;
  }
  // `field` must be a text with static storage (a record-field name).
  static ReplayError missing_provenance(std::string_view field) noexcept {
    return with_field(Kind::MissingProvenance, field);
  }
  static ReplayError invalid_snapshot_evidence(std::string_view field) noexcept {
    return with_field(Kind::InvalidSnapshotEvidence, field);
  }
  static ReplayError snapshot_evidence_mismatch(std::string_view field) noexcept {
    return with_field(Kind::SnapshotEvidenceMismatch, field);
  }
  // Session generations.
  static ReplayError snapshot_session_generation_regression(std::uint64_t current_generation,
                                                            std::uint64_t actual_generation) noexcept {
    return with_values(Kind::SnapshotSessionGenerationRegression, current_generation, actual_generation);
  }
  // Publication generations, with the last sequences.
  static ReplayError stale_snapshot(std::uint64_t current_generation, std::uint64_t current_last_sequence,
                                    std::uint64_t actual_generation,
                                    std::uint64_t actual_last_sequence) noexcept {
    return with_values(Kind::StaleSnapshot, current_generation, current_last_sequence, actual_generation,
                       actual_last_sequence);
  }
  static ReplayError uncorrelated_recovery_snapshot(std::uint64_t request_id) noexcept {
    return with_values(Kind::UncorrelatedRecoverySnapshot, request_id);
  }

  Kind kind() const noexcept { return kind_; }
  // MarketData and Stream: the nested error.
  const market_engine::MarketDataValidationError& market_data_error() const noexcept { return market_data_; }
  const StreamError& stream_error() const noexcept { return stream_; }
  // MissingProvenance, InvalidSnapshotEvidence, SnapshotEvidenceMismatch.
  std::string_view field() const noexcept { return field_; }
  // The unsigned fields in the order the kind lists them (source_sequence;
  // bar, provenance; current_generation, current_last_sequence,
  // actual_generation, actual_last_sequence; request_id).
  std::uint64_t value(std::size_t index) const noexcept { return values_[index]; }
  // ProvenanceExchangeTimestampMismatch.
  std::int64_t bar_seconds() const noexcept { return signed_[0]; }
  std::int64_t provenance_nanos() const noexcept { return signed_[1]; }

  std::string display() const;
  std::string debug() const;

 private:
  static ReplayError with_values(Kind kind, std::uint64_t a, std::uint64_t b = 0, std::uint64_t c = 0,
                                 std::uint64_t d = 0) noexcept {
    ReplayError error(kind);
    error.values_[0] = a;
    error.values_[1] = b;
    error.values_[2] = c;
    error.values_[3] = d;
    return error;
  }
  static ReplayError with_field(Kind kind, std::string_view field) noexcept {
    ReplayError error(kind);
    error.field_ = field;
    return error;
  }

  Kind kind_;
  market_engine::InstrumentIdentityError instrument_{
      market_engine::InstrumentIdentityError::Kind::ZeroRevision};
  market_engine::MarketDataValidationError market_data_{
      market_engine::MarketDataValidationError::Kind::ZeroSourceSequence};
  StreamError stream_{StreamError::Kind::EmptySnapshot};
  std::string_view field_;
  std::uint64_t values_[4] = {0, 0, 0, 0};
  std::int64_t signed_[2] = {0, 0};
};

std::string_view name(ReplayError::Kind kind) noexcept;

}  // namespace torvelane::chart_integration
