// Canonical market events: the provenance every event carries
// (EventMetadata), trades, top-of-book quotes, full depth pictures and single
// depth-level changes, joined in MarketEvent. Prices and quantities are
// fixed-point mantissas at the instrument's price or quantity scale; times are
// nanoseconds since the Unix epoch. The validators are pure, report the first
// failing check, allocate nothing and may run on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/result.hpp"
#include "market_engine/trade_id.hpp"
#include "market_engine/validation_error.hpp"

namespace torvelane::market_engine {

using foundation::Result;

struct EventMetadata {
  std::string provider_id;
  InstrumentId instrument_id;
  std::string entitlement_id;
  std::uint64_t source_sequence = 0;
  // The provider session generation that produced the event; data of a higher
  // revision supersedes state built from a lower one.
  std::uint64_t revision = 0;
  std::optional<std::int64_t> provider_unix_nanos;
  std::optional<std::int64_t> exchange_unix_nanos;
  std::int64_t received_unix_nanos = 0;

  friend bool operator==(const EventMetadata&, const EventMetadata&) = default;
};

// One price level of a book side, also one side of a quote.
struct DepthLevel {
  std::optional<std::uint32_t> order_count;
  std::int64_t price = 0;
  std::int64_t quantity = 0;

  friend bool operator==(const DepthLevel&, const DepthLevel&) = default;
};

// The side of a trade's initiator.
enum class AggressorSide : std::uint8_t { Buy = 0, Sell = 1 };

struct CanonicalTrade {
  EventMetadata metadata;
  TradeId trade_id;
  std::int64_t price = 0;
  std::int64_t quantity = 0;
  // Absent when the provider does not say.
  std::optional<AggressorSide> aggressor;

  friend bool operator==(const CanonicalTrade&, const CanonicalTrade&) = default;
};

struct TopOfBookQuote {
  EventMetadata metadata;
  std::optional<DepthLevel> bid;
  std::optional<DepthLevel> ask;

  friend bool operator==(const TopOfBookQuote&, const TopOfBookQuote&) = default;
};

// A full depth picture of one instrument, best level first on both sides:
// bids by strictly descending price, asks by strictly ascending price.
struct DepthUpdate {
  EventMetadata metadata;
  std::vector<DepthLevel> bids;
  std::vector<DepthLevel> asks;

  friend bool operator==(const DepthUpdate&, const DepthUpdate&) = default;
};

// Book side of a level change: 0 is the bid side, every other value the ask side.
enum class BookSide : std::uint8_t { Bid = 0, Ask = 1 };

// One level of one side changed; a zero quantity removes the level.
struct DepthLevelUpdate {
  EventMetadata metadata;
  DepthLevel level;
  BookSide side = BookSide::Bid;

  friend bool operator==(const DepthLevelUpdate&, const DepthLevelUpdate&) = default;
};

// Tag order: 0 Trade, 1 Quote, 2 Depth, 3 LevelUpdate (the variant's index).
using MarketEvent = std::variant<CanonicalTrade, TopOfBookQuote, DepthUpdate, DepthLevelUpdate>;

using ValidationResult = Result<void, MarketDataValidationError>;

ValidationResult validate_event_metadata(const EventMetadata& metadata) noexcept;
ValidationResult validate_trade(const CanonicalTrade& trade) noexcept;
ValidationResult validate_quote(const TopOfBookQuote& quote) noexcept;
// `maximum` is the most levels a side may hold: the caller's feed or book limit.
ValidationResult validate_depth_update(const DepthUpdate& update, std::uint64_t maximum) noexcept;
ValidationResult validate_depth_level_update(const DepthLevelUpdate& update) noexcept;
// `maximum_depth_levels` is used only for a Depth event.
ValidationResult validate_market_event(const MarketEvent& event, std::uint64_t maximum_depth_levels) noexcept;

// The identity text rule shared by events and series definitions: blank
// reports EmptyField, more than MAX_IDENTITY_BYTES reports FieldTooLong, both
// carrying `field` (a text with static storage).
ValidationResult check_identity_text(std::string_view text, std::string_view field) noexcept;

// The identity text rule on the three texts that name a feed's instrument,
// in the order provider_id, instrument_id, entitlement_id.
ValidationResult check_feed_identity(std::string_view provider_id, std::string_view instrument_id,
                                     std::string_view entitlement_id) noexcept;

}  // namespace torvelane::market_engine
