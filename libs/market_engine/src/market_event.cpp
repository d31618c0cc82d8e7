/*
 * Validates canonical market events and returns the first broken rule as an error, without
 * changing the event. validate_market_event() picks the validator for the event's type; each of
 * these checks the shared metadata first and then its own prices, quantities and ordering. The
 * helpers take views, spans or references, so nothing is copied. OrderBook relies on these checks
 * too, above all on depth sides arriving sorted best first and free of duplicates.
 */
#include "market_engine/market_event.hpp"

#include <algorithm>
#include <functional>
#include <span>

#include "market_engine/text_rules.hpp"

namespace torvelane::market_engine {
namespace {

using foundation::fail;
using Kind = MarketDataValidationError::Kind;

// Walks one side best first. A duplicate price wins over a broken order, as if
// every price were looked up in a set of those seen before it. Only a level
// that breaks the order can repeat an earlier price, because all earlier
// levels passed the order check and are strictly monotone; so the lookup is a
// binary search over them, done once, and nothing is allocated.
template <typename Better>
ValidationResult check_side(std::span<const DepthLevel> levels, Better better) noexcept {
  for (std::size_t i = 0; i < levels.size(); ++i) {
    const DepthLevel& level = levels[i];
    if (level.price < 1)
      return fail(Kind::InvalidPrice);
    if (level.quantity < 1)
      return fail(Kind::InvalidQuantity);
    // The first level has no predecessor and passes. With bids 101, 100, 100 the third level fails
    // the test, the search finds 100 among the earlier ones and the result is DuplicateDepthPrice.
    // With bids 101, 99, 100 the search stops at 99, which isn't equal, so the result is
    // InvalidDepth.
    if (i == 0 || better(levels[i - 1].price, level.price))
      continue;
    const auto seen = levels.first(i);
    // Finds the first earlier level whose price isn't better than this one. If the price was seen
    // before, that is where it must be.
    const auto at = std::lower_bound(
        seen.begin(), seen.end(), level.price,
        [&](const DepthLevel& earlier, std::int64_t price) { return better(earlier.price, price); });
    if (at != seen.end() && at->price == level.price)
      return fail(Kind::DuplicateDepthPrice);
    return fail(Kind::InvalidDepth);
  }
  return {};
}

// A missing side is valid, because a quote may have only a bid or only an ask.
ValidationResult check_quote_side(const std::optional<DepthLevel>& side) noexcept {
  if (!side)
    return {};
  if (side->price <= 0)
    return fail(Kind::InvalidPrice);
  if (side->quantity <= 0)
    return fail(Kind::InvalidQuantity);
  return {};
}

}  // namespace

// Blank text is reported as an empty field before the length is looked at. The limit is in bytes
// and inclusive.
ValidationResult check_identity_text(std::string_view text, std::string_view field) noexcept {
  if (is_blank(text))
    return fail(MarketDataValidationError::empty_field(field));
  if (text.size() > MAX_IDENTITY_BYTES)
    return fail(MarketDataValidationError::field_too_long(field, MAX_IDENTITY_BYTES));
  return {};
}

ValidationResult check_feed_identity(std::string_view provider_id, std::string_view instrument_id,
                                     std::string_view entitlement_id) noexcept {
  if (auto checked = check_identity_text(provider_id, "provider_id"); !checked)
    return checked;
  if (auto checked = check_identity_text(instrument_id, "instrument_id"); !checked)
    return checked;
  return check_identity_text(entitlement_id, "entitlement_id");
}

// The receive time is required and must be above 0. The exchange and provider times are optional,
// and when present they may be 0 but not negative. Sequence and revision start at 1, which lets
// OrderBook use 0 as its starting mark.
ValidationResult validate_event_metadata(const EventMetadata& metadata) noexcept {
  if (auto checked =
          check_feed_identity(metadata.provider_id, metadata.instrument_id, metadata.entitlement_id);
      !checked)
    return checked;
  if (metadata.source_sequence == 0)
    return fail(Kind::ZeroSourceSequence);
  if (metadata.revision == 0)
    return fail(Kind::InvalidRevision);
  if (metadata.received_unix_nanos <= 0)
    return fail(MarketDataValidationError::invalid_timestamp("received_unix_nanos"));
  if (metadata.exchange_unix_nanos && *metadata.exchange_unix_nanos < 0)
    return fail(MarketDataValidationError::invalid_timestamp("exchange_unix_nanos"));
  if (metadata.provider_unix_nanos && *metadata.provider_unix_nanos < 0)
    return fail(MarketDataValidationError::invalid_timestamp("provider_unix_nanos"));
  return {};
}

ValidationResult validate_trade(const CanonicalTrade& trade) noexcept {
  if (auto checked = validate_event_metadata(trade.metadata); !checked)
    return checked;
  if (auto checked = check_identity_text(trade.trade_id, "trade_id"); !checked)
    return checked;
  if (trade.price <= 0)
    return fail(Kind::InvalidPrice);
  if (trade.quantity <= 0)
    return fail(Kind::InvalidQuantity);
  return {};
}

ValidationResult validate_quote(const TopOfBookQuote& quote) noexcept {
  if (auto checked = validate_event_metadata(quote.metadata); !checked)
    return checked;
  if (auto checked = check_quote_side(quote.bid); !checked)
    return checked;
  if (auto checked = check_quote_side(quote.ask); !checked)
    return checked;
  // Compared only when both sides are present. Equal prices are refused as well: bid 100 with ask
  // 100 fails, bid 100 with ask 101 passes.
  if (quote.bid && quote.ask && quote.bid->price >= quote.ask->price)
    return fail(Kind::InvalidQuote);
  return {};
}

// Validates a full depth picture. The maximum applies to each side by itself, so with a maximum of
// 10 an update may carry 10 bids and 10 asks. Sizes are tested before the levels are walked, which
// bounds the work on an oversized update. Empty sides are accepted.
ValidationResult validate_depth_update(const DepthUpdate& update, std::uint64_t maximum) noexcept {
  if (auto checked = validate_event_metadata(update.metadata); !checked)
    return checked;
  if (update.bids.size() > maximum || update.asks.size() > maximum)
    return fail(MarketDataValidationError::depth_limit_exceeded(maximum));
  // The comparison says which price is better: bids must fall from level to level, asks must rise.
  if (auto checked = check_side(update.bids, std::greater<>{}); !checked)
    return checked;
  if (auto checked = check_side(update.asks, std::less<>{}); !checked)
    return checked;
  // Both sides have passed the order check by now, so their front levels are the best prices and
  // comparing these two is enough.
  if (!update.bids.empty() && !update.asks.empty() && update.bids.front().price >= update.asks.front().price)
    return fail(Kind::InvalidDepth);
  return {};
}

ValidationResult validate_depth_level_update(const DepthLevelUpdate& update) noexcept {
  if (auto checked = validate_event_metadata(update.metadata); !checked)
    return checked;
  if (update.level.price <= 0)
    return fail(Kind::InvalidPrice);
  // Zero is allowed here, unlike in a full depth update, because OrderBook::apply_level() takes it
  // as the removal of that price.
  if (update.level.quantity < 0)
    return fail(Kind::InvalidQuantity);
  return {};
}

ValidationResult validate_market_event(const MarketEvent& event,
                                       std::uint64_t maximum_depth_levels) noexcept {
  // One overload per event type. std::visit needs a match for each alternative, so a type added to
  // the variant without an overload here won't compile. The maximum matters only to full depth
  // updates.
  struct Visitor {
    std::uint64_t maximum;
    ValidationResult operator()(const CanonicalTrade& trade) const noexcept { return validate_trade(trade); }
    ValidationResult operator()(const TopOfBookQuote& quote) const noexcept { return validate_quote(quote); }
    ValidationResult operator()(const DepthUpdate& depth) const noexcept {
      return validate_depth_update(depth, maximum);
    }
    ValidationResult operator()(const DepthLevelUpdate& level) const noexcept {
      return validate_depth_level_update(level);
    }
  };
  return std::visit(Visitor{maximum_depth_levels}, event);
}

}  // namespace torvelane::market_engine
