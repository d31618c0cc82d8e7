// Builders of valid canonical records for the tests; each test changes the
// one field it is about.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "market_engine/market_event.hpp"
#include "market_engine/validation_error.hpp"

namespace torvelane::market_engine {

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands with the error types and not
// in testing_records. Failed comparisons then show the debug text.
inline void PrintTo(const MarketDataValidationError& error, std::ostream* out) {
  *out << error.debug();
}
inline void PrintTo(const InstrumentIdentityError& error, std::ostream* out) {
  *out << error.debug();
}

namespace testing_records {

// The texts are not blank and the numbers not zero, so the record is valid until a test changes a
// field.
inline EventMetadata metadata(std::uint64_t sequence = 1, std::uint64_t revision = 1) {
  EventMetadata m;
  m.provider_id = "hyperliquid";
  m.instrument_id = "BTC";
  m.entitlement_id = "hyperliquid-public";
  m.source_sequence = sequence;
  m.revision = revision;
  m.received_unix_nanos = 1'700'000'000'000'000'000;
  return m;
}

// The id follows the sequence, as in "t-5" for 5, so trades with different sequences have
// different ids.
inline CanonicalTrade trade(std::uint64_t sequence = 1, std::int64_t price = 100, std::int64_t quantity = 1) {
  CanonicalTrade t;
  t.metadata = metadata(sequence);
  t.trade_id = "t-" + std::to_string(sequence);
  t.price = price;
  t.quantity = quantity;
  t.aggressor = AggressorSide::Buy;
  return t;
}

inline DepthLevel level(std::int64_t price, std::int64_t quantity = 1) {
  return DepthLevel{std::nullopt, price, quantity};
}

// Keeps the given order without sorting, so a test can also build a badly ordered side.
inline std::vector<DepthLevel> levels(std::initializer_list<std::int64_t> prices) {
  std::vector<DepthLevel> out;
  for (const std::int64_t price : prices)
    out.push_back(level(price));
  return out;
}

// Every level gets quantity 1 from level(). An empty list gives an empty side.
inline DepthUpdate depth(std::uint64_t sequence, std::initializer_list<std::int64_t> bids,
                         std::initializer_list<std::int64_t> asks, std::uint64_t revision = 1) {
  return DepthUpdate{metadata(sequence, revision), levels(bids), levels(asks)};
}

// Carries one level and its side, where depth() builds both sides whole.
inline DepthLevelUpdate level_update(std::uint64_t sequence, BookSide side, std::int64_t price,
                                     std::int64_t quantity = 1, std::uint64_t revision = 1) {
  return DepthLevelUpdate{metadata(sequence, revision), level(price, quantity), side};
}

}  // namespace testing_records
}  // namespace torvelane::market_engine
