/*
 * Turns the kind and stored fields of market-data and instrument-identity errors into text. Both
 * error types offer three views: name() gives the bare variant name, display() a sentence for
 * people, and debug() the variant name with its fields, laid out by debug_record or debug_tuple.
 * Market-data names and messages come from two tables indexed by the kind's numeric value, so
 * table order and enumerator order must change together. Instrument errors use switches instead,
 * which do not depend on the enumerator values.
 */
#include "market_engine/validation_error.hpp"

#include "debug_form.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace torvelane::market_engine {
namespace {

using Kind = MarketDataValidationError::Kind;
using detail::debug_record;
using detail::debug_tuple;

// Each name sits at the index equal to its enumerator's value. An initializer with too many
// entries does not compile, but one with too few leaves empty names at the end, and the compiler
// does not notice a swapped pair.
constexpr std::array<std::string_view, MarketDataValidationError::KIND_COUNT> kNames = {
    "EmptyBarDefinitionId",
    "ZeroBarDefinitionVersion",
    "ZeroBarInterval",
    "InvalidBarCadence",
    "ZeroSourceSequence",
    "InvalidOhlc",
    "NegativeVolume",
    "EmptyField",
    "FieldTooLong",
    "InvalidTimestamp",
    "InvalidPrice",
    "InvalidQuantity",
    "InvalidQuote",
    "InvalidDepth",
    "DuplicateDepthPrice",
    "InvalidPeriod",
    "InvalidRevision",
    "BarSeriesMetadataMismatch",
    "BarSourceSequenceMismatch",
    "SourceSequenceRegression",
    "DepthGap",
    "DepthLimitExceeded",
};

// Messages of the kinds without fields; the others are built in display().
constexpr std::array<std::string_view, MarketDataValidationError::KIND_COUNT> kMessages = {
    "bar definition id must not be empty",
    "bar definition version must be non-zero",
    "bar interval must be non-zero",
    "bar cadence must be fixed time, non-zero trade count, or non-zero calendar-month count",
    "source sequence must be non-zero",
    "invalid OHLC values at source sequence ",
    "negative volume at source sequence ",
    " must not be empty",
    " exceeds the maximum ",
    " timestamp is invalid",
    "market-data price is invalid",
    "market-data quantity is invalid",
    "top-of-book quote is invalid",
    "depth update is invalid",
    "depth prices must be unique per side",
    "bar period is invalid",
    "publication revision must be non-zero",
    "bar series identity does not match event metadata",
    "bar source sequence does not match event metadata",
    "source sequence did not advance",
    "depth sequence gap: expected ",
    "depth level count exceeds configured maximum ",
};

}  // namespace

// The kind is used as an index without a range check, so it must be an enumerator below
// KIND_COUNT.
std::string_view name(MarketDataValidationError::Kind kind) noexcept {
  return kNames[static_cast<std::size_t>(kind)];
}

// For kinds with fields the table holds a fragment, and the switch decides on which side the
// fields go. FieldTooLong with field_ "symbol" and first_ 256 gives "symbol exceeds the maximum
// 256 bytes".
std::string MarketDataValidationError::display() const {
  const std::string_view message = kMessages[static_cast<std::size_t>(kind_)];
  switch (kind_) {
    case Kind::InvalidOhlc:
    case Kind::NegativeVolume:
    case Kind::DepthLimitExceeded:
      return std::string(message) + std::to_string(first_);
    case Kind::EmptyField:
    case Kind::InvalidTimestamp:
      return std::string(field_) + std::string(message);
    case Kind::FieldTooLong:
      return std::string(field_) + std::string(message) + std::to_string(first_) + " bytes";
    case Kind::DepthGap:
      return std::string(message) + std::to_string(first_) + ", received " + std::to_string(second_);
    // Kinds that land here need a complete sentence in the table. A new kind with fields needs its
    // own case, or its fields are dropped silently.
    default:
      return std::string(message);
  }
}

// The kind gives first_ and second_ their meaning: first_ is the source sequence for InvalidOhlc,
// the maximum for FieldTooLong and the expected sequence for DepthGap. In each entry the last flag
// is true when the text is the value and false when the number is.
std::string MarketDataValidationError::debug(bool alternate) const {
  const std::string_view variant = name(kind_);
  switch (kind_) {
    case Kind::InvalidOhlc:
    case Kind::NegativeVolume:
      return debug_record(variant, {{"source_sequence", {}, first_, false}}, alternate);
    case Kind::FieldTooLong:
      return debug_record(variant, {{"field", field_, 0, true}, {"maximum", {}, first_, false}}, alternate);
    case Kind::DepthGap:
      return debug_record(variant, {{"expected", {}, first_, false}, {"actual", {}, second_, false}},
                          alternate);
    case Kind::DepthLimitExceeded:
      return debug_record(variant, {{"maximum", {}, first_, false}}, alternate);
    case Kind::EmptyField:
    case Kind::InvalidTimestamp:
      return debug_tuple(variant, field_, alternate);
    default:
      return std::string(variant);
  }
}

std::string_view name(InstrumentIdentityError::Kind kind) noexcept {
  switch (kind) {
    case InstrumentIdentityError::Kind::EmptyInstrumentId:
      return "EmptyInstrumentId";
    case InstrumentIdentityError::Kind::EmptyField:
      return "EmptyField";
    case InstrumentIdentityError::Kind::ScaleOutOfRange:
      return "ScaleOutOfRange";
    case InstrumentIdentityError::Kind::ZeroRevision:
      return "ZeroRevision";
  }
  // Reached only when kind holds a value outside the enumerators; the name is then empty.
  return {};
}

std::string InstrumentIdentityError::display() const {
  switch (kind_) {
    case Kind::EmptyInstrumentId:
      return "instrument_id must not be empty";
    case Kind::EmptyField:
      return std::string(field_) + " must not be empty";
    case Kind::ScaleOutOfRange:
      return std::string(field_) + " scale " + std::to_string(value_) + " exceeds " +
             std::to_string(MAX_DECIMAL_SCALE);
    case Kind::ZeroRevision:
      return "instrument revision must be non-zero";
  }
  return {};
}

std::string InstrumentIdentityError::debug(bool alternate) const {
  const std::string_view variant = name(kind_);
  switch (kind_) {
    case Kind::EmptyField:
      return debug_tuple(variant, field_, alternate);
    case Kind::ScaleOutOfRange:
      return debug_record(variant, {{"field", field_, 0, true}, {"value", {}, value_, false}}, alternate);
    default:
      return std::string(variant);
  }
}

}  // namespace torvelane::market_engine
