/*
 * Pins the exact text that replay errors produce, both the sentence from display() and the
 * structured form from debug(). A table pairs each error with two literal strings, and one loop
 * compares them, so a change in wording, field name or argument order fails here. Errors taken
 * over from instrument, market data and stream validation show up wrapped: the sentence gains a
 * prefix such as "invalid replay stream: " and the debug form an outer name such as Stream(...).
 * The replay layer's own errors carry neither.
 */
#include "chart_integration/replay_error.hpp"

#include <gtest/gtest.h>

#include <string>

namespace torvelane::chart_integration {
namespace {

using market_engine::InstrumentIdentityError;
using market_engine::MarketDataValidationError;

struct ReplayErrorCase {
  // Rows fill this from an InstrumentIdentityError, a MarketDataValidationError, a StreamError or
  // a bare ReplayError::Kind, so those conversions must stay implicit; making one explicit stops
  // the table from compiling.
  ReplayError error;
  // Must not be empty, because the loop reads its last character.
  std::string message;
  // Differs from row to row, which lets it double as the label of a failing row.
  std::string debug;
};

TEST(ReplayError, EveryVariantHasItsMessageAndDebugForm) {
  // The numbers within a row mostly differ, so swapped arguments show up in the text. The order of
  // the factory's arguments is not always the order of the sentence: stale_snapshot(4, 10, 4, 9)
  // takes the current generation and sequence first, yet the sentence opens with the actual pair,
  // "generation 4 sequence 9". Values are only formatted, not judged: item_limit_exceeded(0,
  // 32769) reports 0 items against a maximum of 32769. The count 18446744073709551615 is the
  // largest 64-bit unsigned value and would print as a negative number if it passed through a
  // signed type.
  const ReplayErrorCase cases[] = {
      {InstrumentIdentityError::empty_field("symbol"), "invalid replay instrument: symbol must not be empty",
       "Instrument(EmptyField(\"symbol\"))"},
      {InstrumentIdentityError(InstrumentIdentityError::Kind::ZeroRevision),
       "invalid replay instrument: instrument revision must be non-zero", "Instrument(ZeroRevision)"},
      {MarketDataValidationError::invalid_ohlc(9),
       "invalid replay market data: invalid OHLC values at source sequence 9",
       "MarketData(InvalidOhlc { source_sequence: 9 })"},
      {MarketDataValidationError::invalid_timestamp("bar_exchange_timestamp"),
       "invalid replay market data: bar_exchange_timestamp timestamp is invalid",
       "MarketData(InvalidTimestamp(\"bar_exchange_timestamp\"))"},
      {StreamError(StreamError::Kind::EmptySnapshot),
       "invalid replay stream: stream snapshot must not be empty", "Stream(EmptySnapshot)"},
      {StreamError::item_limit_exceeded(0, 32769),
       "invalid replay stream: stream snapshot contains 0 items; maximum is 32769",
       "Stream(ItemLimitExceeded { requested: 0, maximum: 32769 })"},
      {StreamError(StreamError::Kind::ZeroSequence),
       "invalid replay stream: stream sequences must be non-zero", "Stream(ZeroSequence)"},
      {StreamError::invalid_sequence_range(9, 3),
       "invalid replay stream: invalid stream sequence range 9..=3",
       "Stream(InvalidSequenceRange { first: 9, last: 3 })"},
      {StreamError::item_count_overflow(18446744073709551615u),
       "invalid replay stream: stream item count 18446744073709551615 cannot be represented",
       "Stream(ItemCountOverflow(18446744073709551615))"},
      {StreamError::item_count_mismatch(4, 3),
       "invalid replay stream: stream sequence range requires 4 items; received 3",
       "Stream(ItemCountMismatch { expected: 4, actual: 3 })"},
      {StreamError::non_contiguous_delta(3, 4),
       "invalid replay stream: stream delta expected sequence 3; received 4",
       "Stream(NonContiguousDelta { expected: 3, actual: 4 })"},
      {StreamError(StreamError::Kind::SequenceOverflow), "invalid replay stream: stream sequence overflowed",
       "Stream(SequenceOverflow)"},
      {ReplayError::non_increasing_timestamp(2), "replay timestamp did not increase at source sequence 2",
       "NonIncreasingTimestamp { source_sequence: 2 }"},
      {ReplayError::tail_timestamp_changed(5), "forming replay timestamp changed at source sequence 5",
       "TailTimestampChanged { source_sequence: 5 }"},
      {ReplayError::tail_operation_mismatch(6), "engine tail operation does not match source sequence 6",
       "TailOperationMismatch { source_sequence: 6 }"},
      {ReplayError::provenance_sequence_mismatch(4, 5), "bar sequence 4 does not match provenance sequence 5",
       "ProvenanceSequenceMismatch { bar: 4, provenance: 5 }"},
      {ReplayError::exchange_timestamp_overflow(8),
       "bar exchange timestamp overflows nanoseconds at source sequence 8",
       "ExchangeTimestampOverflow { source_sequence: 8 }"},
      {ReplayError::provenance_exchange_timestamp_mismatch(7, -1, 5),
       "bar exchange timestamp -1s does not match provenance timestamp 5ns at source sequence 7",
       "ProvenanceExchangeTimestampMismatch { source_sequence: 7, bar_seconds: -1, provenance_nanos: 5 }"},
      {ReplayError::missing_provenance("producer"), "market provenance field producer must not be empty",
       "MissingProvenance(\"producer\")"},
      {ReplayError::Kind::InvalidProvenanceRevision,
       "market provenance session generation and schema version must be non-zero",
       "InvalidProvenanceRevision"},
      {ReplayError::invalid_snapshot_evidence("publication_generation"),
       "snapshot evidence field publication_generation must be non-zero",
       "InvalidSnapshotEvidence(\"publication_generation\")"},
      {ReplayError::snapshot_evidence_mismatch("series_identity"),
       "snapshot evidence field series_identity does not match its market values",
       "SnapshotEvidenceMismatch(\"series_identity\")"},
      {ReplayError::Kind::SnapshotChecksumMismatch,
       "snapshot checksum does not match its canonical market values", "SnapshotChecksumMismatch"},
      {ReplayError::snapshot_session_generation_regression(5, 3),
       "snapshot session generation 3 regresses current generation 5",
       "SnapshotSessionGenerationRegression { current_generation: 5, actual_generation: 3 }"},
      {ReplayError::stale_snapshot(4, 10, 4, 9),
       "snapshot generation 4 sequence 9 does not advance current generation 4 sequence 10",
       "StaleSnapshot { current_generation: 4, current_last_sequence: 10, actual_generation: 4, "
       "actual_last_sequence: 9 }"},
      {ReplayError::uncorrelated_recovery_snapshot(12), "snapshot cannot bypass active recovery request 12",
       "UncorrelatedRecoverySnapshot { request_id: 12 }"},
  };
  // The checks are EXPECT rather than ASSERT, so one wrong row does not hide the rows after it. A
  // new error is covered only once it has a row in the table.
  for (const ReplayErrorCase& c : cases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.display(), c.message);
    EXPECT_EQ(c.error.debug(), c.debug);
    // Looks at the expected text, not the produced one; together with the equality check above it
    // keeps display() free of a closing full stop.
    EXPECT_NE(c.message.back(), '.');
  }
}

}  // namespace
}  // namespace torvelane::chart_integration
