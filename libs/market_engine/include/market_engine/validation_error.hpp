// The two error values by which canonical market data is refused:
// MarketDataValidationError (events, bars, depth, series and bar definitions,
// order-book sequencing) and InstrumentIdentityError. Both are small copyable
// values without owned memory: a kind and at most two fields, where a field
// text is always one of the program's fixed record-field names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torvelane::market_engine {

class MarketDataValidationError {
 public:
  // Declaration order is the error's tag order.
  enum class Kind : std::uint8_t {
    EmptyBarDefinitionId,
    ZeroBarDefinitionVersion,
    ZeroBarInterval,
    InvalidBarCadence,
    ZeroSourceSequence,
    InvalidOhlc,
    NegativeVolume,
    EmptyField,
    FieldTooLong,
    InvalidTimestamp,
    InvalidPrice,
    InvalidQuantity,
    InvalidQuote,
    InvalidDepth,
    DuplicateDepthPrice,
    InvalidPeriod,
    InvalidRevision,
    BarSeriesMetadataMismatch,
    BarSourceSequenceMismatch,
    SourceSequenceRegression,
    DepthGap,
    DepthLimitExceeded,
  };
  static constexpr std::size_t KIND_COUNT = 22;

  // For the kinds without fields.
  constexpr MarketDataValidationError(Kind kind) noexcept : kind_(kind) {}  // NOLINT: implicit by design

  static constexpr MarketDataValidationError invalid_ohlc(std::uint64_t source_sequence) noexcept {
    return {Kind::InvalidOhlc, {}, source_sequence, 0};
  }
  static constexpr MarketDataValidationError negative_volume(std::uint64_t source_sequence) noexcept {
    return {Kind::NegativeVolume, {}, source_sequence, 0};
  }
  // `field` must be a text with static storage (a record-field name).
  static constexpr MarketDataValidationError empty_field(std::string_view field) noexcept {
    return {Kind::EmptyField, field, 0, 0};
  }
  static constexpr MarketDataValidationError field_too_long(std::string_view field,
                                                            std::uint64_t maximum) noexcept {
    return {Kind::FieldTooLong, field, maximum, 0};
  }
  static constexpr MarketDataValidationError invalid_timestamp(std::string_view field) noexcept {
    return {Kind::InvalidTimestamp, field, 0, 0};
  }
  static constexpr MarketDataValidationError depth_gap(std::uint64_t expected,
                                                       std::uint64_t actual) noexcept {
    return {Kind::DepthGap, {}, expected, actual};
  }
  static constexpr MarketDataValidationError depth_limit_exceeded(std::uint64_t maximum) noexcept {
    return {Kind::DepthLimitExceeded, {}, maximum, 0};
  }

  constexpr Kind kind() const noexcept { return kind_; }
  // EmptyField, FieldTooLong, InvalidTimestamp; empty for the other kinds.
  constexpr std::string_view field() const noexcept { return field_; }
  // InvalidOhlc, NegativeVolume.
  constexpr std::uint64_t source_sequence() const noexcept { return first_; }
  // FieldTooLong, DepthLimitExceeded.
  constexpr std::uint64_t maximum() const noexcept { return first_; }
  // DepthGap.
  constexpr std::uint64_t expected() const noexcept { return first_; }
  constexpr std::uint64_t actual() const noexcept { return second_; }

  // The fixed lower-case message, with the fields written in.
  std::string display() const;
  // The variant name with its fields; `alternate` puts each field on its own line.
  std::string debug(bool alternate = false) const;

  friend constexpr bool operator==(const MarketDataValidationError&,
                                   const MarketDataValidationError&) noexcept = default;

 private:
  constexpr MarketDataValidationError(Kind kind, std::string_view field, std::uint64_t first,
                                      std::uint64_t second) noexcept
      : kind_(kind), field_(field), first_(first), second_(second) {}

  Kind kind_;
  std::string_view field_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
};

// The name of a kind, as the debug form shows it.
std::string_view name(MarketDataValidationError::Kind kind) noexcept;

// The largest decimal scale of a price or quantity.
inline constexpr std::uint8_t MAX_DECIMAL_SCALE = 18;

class InstrumentIdentityError {
 public:
  enum class Kind : std::uint8_t { EmptyInstrumentId, EmptyField, ScaleOutOfRange, ZeroRevision };

  constexpr InstrumentIdentityError(Kind kind) noexcept : kind_(kind) {}  // NOLINT: implicit by design

  static constexpr InstrumentIdentityError empty_field(std::string_view field) noexcept {
    return {Kind::EmptyField, field, 0};
  }
  static constexpr InstrumentIdentityError scale_out_of_range(std::string_view field,
                                                              std::uint8_t value) noexcept {
    return {Kind::ScaleOutOfRange, field, value};
  }

  constexpr Kind kind() const noexcept { return kind_; }
  constexpr std::string_view field() const noexcept { return field_; }
  // ScaleOutOfRange: the refused scale.
  constexpr std::uint8_t value() const noexcept { return value_; }

  std::string display() const;
  std::string debug(bool alternate = false) const;

  friend constexpr bool operator==(const InstrumentIdentityError&,
                                   const InstrumentIdentityError&) noexcept = default;

 private:
  constexpr InstrumentIdentityError(Kind kind, std::string_view field, std::uint8_t value) noexcept
      : kind_(kind), field_(field), value_(value) {}

  Kind kind_;
  std::string_view field_;
  std::uint8_t value_ = 0;
};

std::string_view name(InstrumentIdentityError::Kind kind) noexcept;

}  // namespace torvelane::market_engine
