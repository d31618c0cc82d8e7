/*
 * Turns stream and replay errors into text in two forms: display gives a sentence for people, and
 * debug gives the variant name with its values. Both read the same few generic value slots, whose
 * meaning depends on the error kind, so the two switches must agree with each other and with the
 * code that fills the slots. A replay error that wraps an instrument, market data or stream error
 * passes the call on to the inner error.
 */
#include "chart_integration/replay_error.hpp"

#include <array>
#include <initializer_list>

#include "foundation/debug_quote.hpp"

namespace torvelane::chart_integration {
namespace {

// One named field of a debug form; signed values print with their sign.
struct Field {
  // Views text the field does not own; the callers here pass literals.
  std::string_view name;
  std::int64_t signed_value;
  std::uint64_t value;
  // Picks which of the two values is printed. Keeping them apart avoids a cast, so a large
  // unsigned value does not turn negative and a negative time keeps its minus sign.
  bool is_signed;
};

Field unsigned_field(std::string_view name, std::uint64_t value) {
  return {name, 0, value, false};
}
Field signed_field(std::string_view name, std::int64_t value) {
  return {name, value, 0, true};
}

// Builds the form with named fields. The name "ItemCountMismatch" with expected 3 and actual 2
// gives "ItemCountMismatch { expected: 3, actual: 2 }".
std::string record(std::string_view variant, std::initializer_list<Field> fields) {
  std::string out(variant);
  out += " { ";
  bool first = true;
  for (const Field& field : fields) {
    if (!first)
      out += ", ";
    // Cleared after the first field, so separators stand between fields and none trails at the
    // end.
    first = false;
    out += field.name;
    out += ": ";
    out += field.is_signed ? std::to_string(field.signed_value) : std::to_string(field.value);
  }
  out += " }";
  return out;
}

// The form for a single unnamed value, such as "ItemCountOverflow(12)". The inner text is inserted
// as it is, so a caller that wants quotes adds them beforehand.
std::string tuple(std::string_view variant, const std::string& inner) {
  return std::string(variant) + "(" + inner + ")";
}

std::string quoted(std::string_view text) {
  std::string out;
  foundation::append_debug_quoted(out, text);
  return out;
}

// Indexed by the numeric value of StreamError::Kind, so the order must match the enumerators. Too
// many names fail to compile, but too few leave empty names at the end.
constexpr std::array<std::string_view, 8> kStreamNames = {
    "EmptySnapshot",     "ItemLimitExceeded", "ZeroSequence",       "InvalidSequenceRange",
    "ItemCountOverflow", "ItemCountMismatch", "NonContiguousDelta", "SequenceOverflow",
};

// The same rule holds for ReplayError::Kind: a kind added in the middle needs its name at the same
// place, or the names after it shift to the wrong kinds.
constexpr std::array<std::string_view, 17> kReplayNames = {
    "Instrument",
    "MarketData",
    "Stream",
    "NonIncreasingTimestamp",
    "TailTimestampChanged",
    "TailOperationMismatch",
    "ProvenanceSequenceMismatch",
    "ExchangeTimestampOverflow",
    "ProvenanceExchangeTimestampMismatch",
    "MissingProvenance",
    "InvalidProvenanceRevision",
    "InvalidSnapshotEvidence",
    "SnapshotEvidenceMismatch",
    "SnapshotChecksumMismatch",
    "SnapshotSessionGenerationRegression",
    "StaleSnapshot",
    "UncorrelatedRecoverySnapshot",
};

}  // namespace

// The index is not checked against the table, so the kind must be a declared enumerator.
std::string_view name(StreamError::Kind kind) noexcept {
  return kStreamNames[static_cast<std::size_t>(kind)];
}

std::string StreamError::display() const {
  // Both numbers are turned into text before the switch, also for kinds that print neither.
  const std::string first = std::to_string(first_);
  const std::string second = std::to_string(second_);
  switch (kind_) {
    case Kind::EmptySnapshot:
      return "stream snapshot must not be empty";
    case Kind::ItemLimitExceeded:
      return "stream snapshot contains " + first + " items; maximum is " + second;
    case Kind::ZeroSequence:
      return "stream sequences must be non-zero";
    case Kind::InvalidSequenceRange:
      // The range text includes both ends: first_ 9 and second_ 4 print as "9..=4".
      return "invalid stream sequence range " + first + "..=" + second;
    case Kind::ItemCountOverflow:
      return "stream item count " + first + " cannot be represented";
    case Kind::ItemCountMismatch:
      // first_ is the count the range calls for and second_ the count that came, so 3 and 2 read
      // "requires 3 items; received 2".
      return "stream sequence range requires " + first + " items; received " + second;
    case Kind::NonContiguousDelta:
      return "stream delta expected sequence " + first + "; received " + second;
    case Kind::SequenceOverflow:
      return "stream sequence overflowed";
  }
  // The switch has no default, which lets a compiler warn about a kind without a message; a value
  // outside the enumeration ends here with empty text.
  return {};
}

std::string StreamError::debug() const {
  const std::string_view variant = name(kind_);
  switch (kind_) {
    case Kind::ItemLimitExceeded:
      return record(variant, {unsigned_field("requested", first_), unsigned_field("maximum", second_)});
    case Kind::InvalidSequenceRange:
      return record(variant, {unsigned_field("first", first_), unsigned_field("last", second_)});
    case Kind::ItemCountOverflow:
      return tuple(variant, std::to_string(first_));
    case Kind::ItemCountMismatch:
    case Kind::NonContiguousDelta:
      return record(variant, {unsigned_field("expected", first_), unsigned_field("actual", second_)});
    // Kinds without values print the bare name. A new kind that carries values needs its own case,
    // since it would land here with its values left out.
    default:
      return std::string(variant);
  }
}

std::string_view name(ReplayError::Kind kind) noexcept {
  return kReplayNames[static_cast<std::size_t>(kind)];
}

std::string ReplayError::display() const {
  // Converts a slot when a message asks for it, so kinds that use no numbers convert none.
  const auto number = [this](std::size_t index) { return std::to_string(values_[index]); };
  const std::string field(field_);
  switch (kind_) {
    case Kind::Instrument:
      return "invalid replay instrument: " + instrument_.display();
    case Kind::MarketData:
      return "invalid replay market data: " + market_data_.display();
    case Kind::Stream:
      return "invalid replay stream: " + stream_.display();
    case Kind::NonIncreasingTimestamp:
      return "replay timestamp did not increase at source sequence " + number(0);
    case Kind::TailTimestampChanged:
      return "forming replay timestamp changed at source sequence " + number(0);
    case Kind::TailOperationMismatch:
      return "engine tail operation does not match source sequence " + number(0);
    case Kind::ProvenanceSequenceMismatch:
      return "bar sequence " + number(0) + " does not match provenance sequence " + number(1);
    case Kind::ExchangeTimestampOverflow:
      return "bar exchange timestamp overflows nanoseconds at source sequence " + number(0);
    case Kind::ProvenanceExchangeTimestampMismatch:
      // The two times have different units: signed_[0] is in whole seconds and signed_[1] in
      // nanoseconds, hence the "s" and "ns" after them.
      return "bar exchange timestamp " + std::to_string(signed_[0]) +
             "s does not match provenance timestamp " + std::to_string(signed_[1]) +
             "ns at source sequence " + number(0);
    case Kind::MissingProvenance:
      return "market provenance field " + field + " must not be empty";
    case Kind::InvalidProvenanceRevision:
      return "market provenance session generation and schema version must be non-zero";
    case Kind::InvalidSnapshotEvidence:
      return "snapshot evidence field " + field + " must be non-zero";
    case Kind::SnapshotEvidenceMismatch:
      return "snapshot evidence field " + field + " does not match its market values";
    case Kind::SnapshotChecksumMismatch:
      return "snapshot checksum does not match its canonical market values";
    case Kind::SnapshotSessionGenerationRegression:
      // Slot 0 holds the current generation and slot 1 the one that arrived, so the message prints
      // them in reverse order.
      return "snapshot session generation " + number(1) + " regresses current generation " + number(0);
    case Kind::StaleSnapshot:
      // Slots 0 and 1 describe the current window, 2 and 3 the snapshot. Values 4, 90, 3, 80 read
      // "snapshot generation 3 sequence 80 does not advance current generation 4 sequence 90".
      return "snapshot generation " + number(2) + " sequence " + number(3) +
             " does not advance current generation " + number(0) + " sequence " + number(1);
    case Kind::UncorrelatedRecoverySnapshot:
      return "snapshot cannot bypass active recovery request " + number(0);
  }
  return {};
}

std::string ReplayError::debug() const {
  const std::string_view variant = name(kind_);
  switch (kind_) {
    case Kind::Instrument:
      // The inner error's own debug text is nested, so a stream error can read
      // "Stream(ZeroSequence)".
      return tuple(variant, instrument_.debug());
    case Kind::MarketData:
      return tuple(variant, market_data_.debug());
    case Kind::Stream:
      return tuple(variant, stream_.debug());
    case Kind::NonIncreasingTimestamp:
    case Kind::TailTimestampChanged:
    case Kind::TailOperationMismatch:
    case Kind::ExchangeTimestampOverflow:
      // These four kinds differ in name alone; slot 0 is the source sequence for each of them.
      return record(variant, {unsigned_field("source_sequence", values_[0])});
    case Kind::ProvenanceSequenceMismatch:
      return record(variant, {unsigned_field("bar", values_[0]), unsigned_field("provenance", values_[1])});
    case Kind::ProvenanceExchangeTimestampMismatch:
      return record(variant,
                    {unsigned_field("source_sequence", values_[0]), signed_field("bar_seconds", signed_[0]),
                     signed_field("provenance_nanos", signed_[1])});
    case Kind::MissingProvenance:
    case Kind::InvalidSnapshotEvidence:
    case Kind::SnapshotEvidenceMismatch:
      // The field name is text, so it is quoted to set it apart from a variant name or a number.
      return tuple(variant, quoted(field_));
    case Kind::SnapshotSessionGenerationRegression:
      return record(variant, {unsigned_field("current_generation", values_[0]),
                              unsigned_field("actual_generation", values_[1])});
    case Kind::StaleSnapshot:
      // Here the slots are printed in stored order, current before actual, unlike in the display
      // sentence.
      return record(variant, {unsigned_field("current_generation", values_[0]),
                              unsigned_field("current_last_sequence", values_[1]),
                              unsigned_field("actual_generation", values_[2]),
                              unsigned_field("actual_last_sequence", values_[3])});
    case Kind::UncorrelatedRecoverySnapshot:
      return record(variant, {unsigned_field("request_id", values_[0])});
    // InvalidProvenanceRevision and SnapshotChecksumMismatch come here, as their messages use no
    // values.
    default:
      return std::string(variant);
  }
}

}  // namespace torvelane::chart_integration
