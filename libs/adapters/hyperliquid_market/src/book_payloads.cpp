/*
 * Turns order book and best-bid-offer payloads into the engine's depth updates and quotes. Each
 * parser takes a wire record already kept for the last frame if there is one, else reads the kept
 * JSON value, else the text itself. It then checks coin and time, converts the decimals, stamps
 * the identity and leaves the final verdict to the engine's validator. Results are written into
 * the caller's object step by step, so after a failure it can hold a mix of old and new data and
 * must not be used.
 */
#include "hyperliquid_market/book_payloads.hpp"

#include "detail/frame_cache.hpp"
#include "detail/thread_reader.hpp"
#include "hyperliquid_market/decimal.hpp"
#include "hyperliquid_market/trades.hpp"

namespace torvelane::hyperliquid_market {
namespace {

using market_engine::BookSide;
using market_engine::DepthLevel;
using market_engine::EventMetadata;

constexpr std::int64_t kNanosPerMilli = 1'000'000;

// Assigning into the existing strings lets a reused record keep their storage. The provider time
// is cleared so that none survives from an earlier message; a caller that has one sets it
// afterwards.
void stamp(EventMetadata& metadata, const BookPayloadContext& context, std::int64_t exchange_nanos) {
  metadata.provider_id.assign(HYPERLIQUID_PROVIDER_ID);
  metadata.instrument_id.assign(context.instrument_id);
  metadata.entitlement_id.assign(context.entitlement_id);
  metadata.source_sequence = context.source_sequence;
  metadata.revision = context.revision;
  metadata.exchange_unix_nanos = exchange_nanos;
  metadata.provider_unix_nanos.reset();
  metadata.received_unix_nanos = context.received_unix_nanos;
}

// Converts the price before the size, so a level with both malformed reports the price's error.
// Signs are not checked here.
HyperliquidResult<DepthLevel> convert_level(const WireLevel& level) {
  const auto price = parse_hyperliquid_decimal(level.px, BOOK_DECIMAL_SCALE);
  if (!price)
    return foundation::fail(price.error());
  const auto size = parse_hyperliquid_decimal(level.sz, BOOK_DECIMAL_SCALE);
  if (!size)
    return foundation::fail(size.error());
  return DepthLevel{level.n, *price, *size};
}

}  // namespace

// Converts one side into `out`, which loses its old levels but keeps its capacity. Prices must
// strictly fall for bids and strictly rise for asks, so bids at 101, 100, 100 fail at the third
// level.
HyperliquidResult<void> parse_hyperliquid_book_side(std::span<const WireLevel> levels, BookSide side,
                                                    std::vector<DepthLevel>& out) {
  out.clear();
  for (const WireLevel& wire : levels) {
    auto level = convert_level(wire);
    if (!level)
      return foundation::fail(std::move(level).error());
    // A zero quantity is an error here, not an instruction to remove the level.
    if (level->price <= 0 || level->quantity <= 0)
      return hyperliquid_failure(text::BOOK_LEVEL_INVALID);
    out.push_back(*level);
  }
  // Starts at the second level, so an empty side or a single level passes.
  for (std::size_t i = 1; i < out.size(); ++i) {
    const bool ordered =
        side == BookSide::Bid ? out[i].price < out[i - 1].price : out[i].price > out[i - 1].price;
    if (!ordered)
      return hyperliquid_failure(text::BOOK_LEVELS_MISORDERED);
  }
  return {};
}

HyperliquidResult<void> parse_hyperliquid_l2_book(std::string_view payload, const BookPayloadContext& context,
                                                  market_engine::DepthUpdate& update) {
  if (context.revision == 0 || context.source_sequence == 0 || context.received_unix_nanos <= 0)
    return hyperliquid_failure(text::BOOK_IDENTITY_INVALID);
  // Only a starting value, as a result must hold something; both branches below replace it.
  WireResult<WireBook> book = foundation::fail(WireReadError::MalformedJson);
  if (const WireBook* read = detail::last_frame_book(payload)) {
    // Copies views and spans, not the levels, so the borrowed storage must stay untouched until
    // both sides are converted.
    book = *read;
  } else {
    WireReader& reader = detail::thread_wire_reader();
    const foundation::json::Value* parsed = detail::last_frame_data(payload);
    book = parsed != nullptr ? reader.book(*parsed) : reader.book(payload);
  }
  if (!book)
    return hyperliquid_failure(text::BOOK_MALFORMED);
  if (book->coin != context.expected_coin)
    return hyperliquid_failure(text::BOOK_COIN_MISMATCH);
  if (book->time_ms < 0)
    return hyperliquid_failure(text::BOOK_TIMESTAMP_INVALID);
  if (!book->levels_readable)
    return hyperliquid_failure(text::BOOK_LEVELS_MALFORMED);
  if (auto bids = parse_hyperliquid_book_side(book->bids, BookSide::Bid, update.bids); !bids)
    return bids;
  if (auto asks = parse_hyperliquid_book_side(book->asks, BookSide::Ask, update.asks); !asks)
    return asks;
  // Runs after both sides are converted, so a bad or misordered level is reported ahead of excess
  // depth.
  if (update.bids.size() > MAX_BOOK_LEVELS_PER_SIDE || update.asks.size() > MAX_BOOK_LEVELS_PER_SIDE)
    return hyperliquid_failure(text::BOOK_EXCEEDS_DOCUMENTED_DEPTH);
  std::int64_t nanos = 0;
  // The largest time that fits is 9,223,372,036,854 ms; one more millisecond overflows and is
  // refused.
  if (__builtin_mul_overflow(book->time_ms, kNanosPerMilli, &nanos))
    return hyperliquid_failure(text::BOOK_TIMESTAMP_OVERFLOWED);
  stamp(update.metadata, context, nanos);
  // Must follow stamp, which clears this field; book updates carry the same time as exchange and
  // provider time.
  update.metadata.provider_unix_nanos = nanos;
  if (auto valid = market_engine::validate_depth_update(update, MAX_BOOK_LEVELS_PER_SIDE); !valid)
    return hyperliquid_failure(valid.error().display());
  return {};
}

HyperliquidResult<market_engine::DepthUpdate> parse_hyperliquid_l2_book(std::string_view payload,
                                                                        const BookPayloadContext& context) {
  market_engine::DepthUpdate update;
  if (auto parsed = parse_hyperliquid_l2_book(payload, context, update); !parsed)
    return foundation::fail(std::move(parsed).error());
  return update;
}

HyperliquidResult<void> parse_hyperliquid_bbo(std::string_view payload, const BookPayloadContext& context,
                                              market_engine::TopOfBookQuote& quote) {
  WireResult<WireBboEnvelope> envelope = foundation::fail(WireReadError::MalformedJson);
  if (const WireBboEnvelope* read = detail::last_frame_bbo(payload)) {
    envelope = *read;
  } else {
    WireReader& reader = detail::thread_wire_reader();
    const foundation::json::Value* parsed = detail::last_frame_data(payload);
    envelope = parsed != nullptr ? reader.bbo_envelope(*parsed) : reader.bbo_envelope(payload);
  }
  if (!envelope)
    return hyperliquid_failure(text::BBO_MALFORMED);
  if (envelope->coin != context.expected_coin || envelope->time_ms < 0)
    return hyperliquid_failure(text::BBO_IDENTITY_OR_TIMESTAMP_INVALID);
  std::int64_t nanos = 0;
  if (__builtin_mul_overflow(envelope->time_ms, kNanosPerMilli, &nanos))
    return hyperliquid_failure(text::BBO_TIMESTAMP_OVERFLOWED);
  // A reused quote would otherwise keep the previous message's level on a side that is null in
  // this one.
  quote.bid.reset();
  quote.ask.reset();
  if (envelope->bbo.first) {
    auto bid = convert_level(*envelope->bbo.first);
    if (!bid)
      return foundation::fail(std::move(bid).error());
    quote.bid = *bid;
  }
  if (envelope->bbo.second) {
    auto ask = convert_level(*envelope->bbo.second);
    if (!ask)
      return foundation::fail(std::move(ask).error());
    quote.ask = *ask;
  }
  stamp(quote.metadata, context, nanos);
  // Sees the finished quote, absent sides included, and its own text becomes the error.
  if (auto valid = market_engine::validate_quote(quote); !valid)
    return hyperliquid_failure(valid.error().display());
  return {};
}

HyperliquidResult<market_engine::TopOfBookQuote> parse_hyperliquid_bbo(std::string_view payload,
                                                                       const BookPayloadContext& context) {
  market_engine::TopOfBookQuote quote;
  if (auto parsed = parse_hyperliquid_bbo(payload, context, quote); !parsed)
    return foundation::fail(std::move(parsed).error());
  return quote;
}

}  // namespace torvelane::hyperliquid_market
