/*
 * Turns market engine errors and stream kinds into text. The name() functions give fixed
 * identifiers looked up in tables by enum value, while display() builds a sentence from the kind
 * and the values stored with it. What first_ and second_ mean depends on the kind, so a new kind
 * needs a name in the table, a case in display() and an agreed meaning for the fields it fills.
 */
#include "market_engine/market_engine_error.hpp"

#include <array>
#include <string>

namespace torvelane::market_engine {
namespace {

using Kind = MarketEngineError::Kind;

// Indexed by the numeric value of MarketDataStreamKind, so the order here must follow the enum.
constexpr std::array<std::string_view, 5> kStreamNames = {"HistoricalBars", "RealtimeBars", "Trades",
                                                          "Quotes", "Depth"};

// Indexed by the numeric value of Kind, so the order must follow the enum. Too many names fail to
// compile, but too few do not: the remaining places would become empty views.
constexpr std::array<std::string_view, MarketEngineError::KIND_COUNT> kNames = {
    "InvalidProviderIdentity",
    "InvalidReconnectPolicy",
    "ProviderAlreadyRegistered",
    "ProviderNotRegistered",
    "StaleProviderGeneration",
    "NoActiveSession",
    "UnsupportedStream",
    "ConsumerAlreadyRegistered",
    "ConsumerNotRegistered",
    "NoSeriesDemand",
    "ConsumerLimitExceeded",
    "EmptyStreamDemand",
    "StaleConsumerGeneration",
    "InvalidViewport",
    "DecimalPrecisionExceeded",
    "EmptySeriesSnapshot",
    "SequenceGap",
    "NonIncreasingTimestamps",
    "SeriesLimitExceeded",
    "BarLimitExceeded",
    "StaleSeriesGeneration",
    "ConflictingSeriesSnapshot",
    "CapacityOverflow",
    "InvalidMarketData",
};

void append_number(std::string& sink, std::uint64_t value) {
  sink += std::to_string(value);
}

}  // namespace

// A value past the table gives an empty view instead of reading outside the array.
std::string_view name(MarketDataStreamKind kind) noexcept {
  const auto index = static_cast<std::size_t>(kind);
  return index < kStreamNames.size() ? kStreamNames[index] : std::string_view{};
}

// There is no range test here, unlike for stream kinds: the kind must be an enumerator with a
// place in kNames.
std::string_view name(MarketEngineError::Kind kind) noexcept {
  return kNames[static_cast<std::size_t>(kind)];
}

// Appends to the sink without clearing it, so a caller can put its own text in front. Each case
// reads only the fields that its kind uses.
void MarketEngineError::display(std::string& sink) const {
  switch (kind_) {
    case Kind::InvalidProviderIdentity:
      sink += "provider identity is invalid";
      return;
    case Kind::InvalidReconnectPolicy:
      sink += "provider reconnect policy is invalid";
      return;
    case Kind::ProviderAlreadyRegistered:
      sink += "provider ";
      sink += provider_;
      sink += " is already registered";
      return;
    case Kind::ProviderNotRegistered:
      sink += "provider ";
      sink += provider_;
      sink += " is not registered";
      return;
    case Kind::StaleProviderGeneration:
      sink += "provider generation is stale";
      return;
    case Kind::NoActiveSession:
      sink += "provider ";
      sink += provider_;
      sink += " has no active session";
      return;
    case Kind::UnsupportedStream:
      sink += "provider ";
      sink += provider_;
      sink += " does not support ";
      sink += name(stream_);
      return;
    case Kind::ConsumerAlreadyRegistered:
      sink += "consumer ";
      // For the consumer kinds that name a consumer, first_ holds its id; for
      // ConsumerLimitExceeded below it holds the limit instead.
      append_number(sink, first_);
      sink += " is already registered";
      return;
    case Kind::ConsumerNotRegistered:
      sink += "consumer ";
      append_number(sink, first_);
      sink += " is not registered";
      return;
    case Kind::NoSeriesDemand:
      sink += "consumer ";
      append_number(sink, first_);
      sink += " has no series demand";
      return;
    case Kind::ConsumerLimitExceeded:
      sink += "consumer limit ";
      append_number(sink, first_);
      sink += " exceeded";
      return;
    case Kind::EmptyStreamDemand:
      sink += "consumer demand must request at least one stream";
      return;
    case Kind::StaleConsumerGeneration:
      sink += "consumer generation is stale";
      return;
    case Kind::InvalidViewport:
      sink += "viewport start must precede end";
      return;
    case Kind::DecimalPrecisionExceeded:
      // The number is part of the text and doesn't follow a constant, so a changed precision limit
      // has to be repeated here.
      sink += "series decimal precision exceeds 18 places";
      return;
    case Kind::EmptySeriesSnapshot:
      sink += "series snapshot must contain bars";
      return;
    case Kind::SequenceGap:
      sink += "series sequence gap: expected ";
      // Here first_ is the expected sequence and second_ the received one: 8 and 11 give "series
      // sequence gap: expected 8, received 11".
      append_number(sink, first_);
      sink += ", received ";
      append_number(sink, second_);
      return;
    case Kind::NonIncreasingTimestamps:
      sink += "series timestamps must increase";
      return;
    case Kind::SeriesLimitExceeded:
      sink += "series limit ";
      append_number(sink, first_);
      sink += " exceeded";
      return;
    case Kind::BarLimitExceeded:
      // The limit is written first although the requested total is the first field.
      sink += "bar limit ";
      // With first_ = 1200 and second_ = 1000 the text reads "bar limit 1000 exceeded by requested
      // total 1200".
      append_number(sink, second_);
      sink += " exceeded by requested total ";
      append_number(sink, first_);
      return;
    case Kind::StaleSeriesGeneration:
      sink += "series provider generation is stale";
      return;
    case Kind::ConflictingSeriesSnapshot:
      sink += "one provider generation produced conflicting series snapshots";
      return;
    case Kind::CapacityOverflow:
      sink += "market engine capacity arithmetic overflowed";
      return;
    case Kind::InvalidMarketData:
      sink += "canonical market data is invalid: ";
      // The detail is optional; without it the message ends after the colon and the space.
      if (validation_)
        sink += validation_->display();
      return;
  }
}

// Convenience form that starts from an empty string, for callers with no sink of their own.
std::string MarketEngineError::display() const {
  std::string text;
  display(text);
  return text;
}

}  // namespace torvelane::market_engine
