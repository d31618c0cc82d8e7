// MarketEngineError, the one error value of the engine registries (providers,
// consumers and demand, series store, publications), and MarketDataStreamKind,
// the kinds of market data a provider supplies and a consumer demands. The
// error owns its texts, carries only the fields its message and its callers
// need, and is moved to whoever receives it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "market_engine/validation_error.hpp"

namespace torvelane::market_engine {

enum class MarketDataStreamKind : std::uint8_t { HistoricalBars, RealtimeBars, Trades, Quotes, Depth };

// "HistoricalBars", "RealtimeBars", "Trades", "Quotes", "Depth".
std::string_view name(MarketDataStreamKind kind) noexcept;

class MarketEngineError {
 public:
  // Declaration order is the error's tag order.
  enum class Kind : std::uint8_t {
    InvalidProviderIdentity,
    InvalidReconnectPolicy,
    ProviderAlreadyRegistered,
    ProviderNotRegistered,
    StaleProviderGeneration,
    NoActiveSession,
    UnsupportedStream,
    ConsumerAlreadyRegistered,
    ConsumerNotRegistered,
    NoSeriesDemand,
    ConsumerLimitExceeded,
    EmptyStreamDemand,
    StaleConsumerGeneration,
    InvalidViewport,
    DecimalPrecisionExceeded,
    EmptySeriesSnapshot,
    SequenceGap,
    NonIncreasingTimestamps,
    SeriesLimitExceeded,
    BarLimitExceeded,
    StaleSeriesGeneration,
    ConflictingSeriesSnapshot,
    CapacityOverflow,
    InvalidMarketData,
  };
  static constexpr std::size_t KIND_COUNT = 24;

  // For the kinds without fields.
  MarketEngineError(Kind kind) noexcept : kind_(kind) {}  // NOLINT: implicit by design

  static MarketEngineError provider_already_registered(std::string provider) {
    return {Kind::ProviderAlreadyRegistered, std::move(provider)};
  }
  static MarketEngineError provider_not_registered(std::string provider) {
    return {Kind::ProviderNotRegistered, std::move(provider)};
  }
  static MarketEngineError stale_provider_generation(std::uint64_t current, std::uint64_t received) {
    return {Kind::StaleProviderGeneration, {}, current, received};
  }
  static MarketEngineError no_active_session(std::string provider) {
    return {Kind::NoActiveSession, std::move(provider)};
  }
  static MarketEngineError unsupported_stream(std::string provider, MarketDataStreamKind stream) {
    MarketEngineError error{Kind::UnsupportedStream, std::move(provider)};
    error.stream_ = stream;
    return error;
  }
  static MarketEngineError consumer_already_registered(std::uint64_t consumer) {
    return {Kind::ConsumerAlreadyRegistered, {}, consumer};
  }
  static MarketEngineError consumer_not_registered(std::uint64_t consumer) {
    return {Kind::ConsumerNotRegistered, {}, consumer};
  }
  static MarketEngineError no_series_demand(std::uint64_t consumer) {
    return {Kind::NoSeriesDemand, {}, consumer};
  }
  static MarketEngineError consumer_limit_exceeded(std::uint64_t limit) {
    return {Kind::ConsumerLimitExceeded, {}, limit};
  }
  static MarketEngineError stale_consumer_generation(std::uint64_t consumer, std::uint64_t current,
                                                     std::uint64_t received) {
    return {Kind::StaleConsumerGeneration, {}, consumer, current, received};
  }
  static MarketEngineError sequence_gap(std::uint64_t expected, std::uint64_t received) {
    return {Kind::SequenceGap, {}, expected, received};
  }
  static MarketEngineError series_limit_exceeded(std::uint64_t limit) {
    return {Kind::SeriesLimitExceeded, {}, limit};
  }
  static MarketEngineError bar_limit_exceeded(std::uint64_t requested, std::uint64_t limit) {
    return {Kind::BarLimitExceeded, {}, requested, limit};
  }
  static MarketEngineError stale_series_generation(std::uint64_t current, std::uint64_t received) {
    return {Kind::StaleSeriesGeneration, {}, current, received};
  }
  static MarketEngineError conflicting_series_snapshot(std::uint64_t generation) {
    return {Kind::ConflictingSeriesSnapshot, {}, generation};
  }
  static MarketEngineError invalid_market_data(MarketDataValidationError error) {
    MarketEngineError wrapped{Kind::InvalidMarketData};
    wrapped.validation_ = error;
    return wrapped;
  }

  Kind kind() const noexcept { return kind_; }
  // ProviderAlreadyRegistered, ProviderNotRegistered, NoActiveSession,
  // UnsupportedStream: the provider id the failing call was given.
  const std::string& provider() const noexcept { return provider_; }
  // UnsupportedStream.
  MarketDataStreamKind stream() const noexcept { return stream_; }
  // ConsumerAlreadyRegistered, ConsumerNotRegistered, NoSeriesDemand,
  // StaleConsumerGeneration.
  std::uint64_t consumer() const noexcept { return first_; }
  // ConsumerLimitExceeded, SeriesLimitExceeded; BarLimitExceeded's limit.
  std::uint64_t limit() const noexcept { return kind_ == Kind::BarLimitExceeded ? second_ : first_; }
  // StaleProviderGeneration, StaleConsumerGeneration, StaleSeriesGeneration.
  std::uint64_t current() const noexcept { return kind_ == Kind::StaleConsumerGeneration ? second_ : first_; }
  std::uint64_t received() const noexcept {
    return kind_ == Kind::StaleConsumerGeneration ? third_ : second_;
  }
  // SequenceGap.
  std::uint64_t expected() const noexcept { return first_; }
  // BarLimitExceeded.
  std::uint64_t requested() const noexcept { return first_; }
  // ConflictingSeriesSnapshot.
  std::uint64_t generation() const noexcept { return first_; }
  // InvalidMarketData.
  const std::optional<MarketDataValidationError>& validation_error() const noexcept { return validation_; }

  // Appends the message to `sink`, and nothing else.
  void display(std::string& sink) const;
  std::string display() const;

  friend bool operator==(const MarketEngineError&, const MarketEngineError&) = default;

 private:
  MarketEngineError(Kind kind, std::string provider, std::uint64_t first = 0, std::uint64_t second = 0,
                    std::uint64_t third = 0)
      : kind_(kind), provider_(std::move(provider)), first_(first), second_(second), third_(third) {}

  Kind kind_;
  MarketDataStreamKind stream_ = MarketDataStreamKind::HistoricalBars;
  std::string provider_;
  std::uint64_t first_ = 0;
  std::uint64_t second_ = 0;
  std::uint64_t third_ = 0;
  std::optional<MarketDataValidationError> validation_;
};

// The variant name, for diagnostics.
std::string_view name(MarketEngineError::Kind kind) noexcept;

}  // namespace torvelane::market_engine
