/*
 * Turns raw order book and best bid/offer frames into shared read-only payloads and numbers them
 * per coin. A frame's coin selects the instrument and the next sequence number, which go into the
 * context for parsing. The stored number advances only once parsing has succeeded, so a malformed
 * frame leaves no gap.
 */
#include "market_runtime/hyperliquid_book_payloads.hpp"

#include <limits>
#include <memory>
#include <utility>

namespace torvelane::market_runtime {

namespace hl = hyperliquid_market;

hl::HyperliquidResult<LivePayload> HyperliquidBookPayloads::depth(std::string_view data,
                                                                  const hl::BookPayloadContext& context) {
  // The parser writes straight into this record. On failure it is dropped here, so a half-filled
  // record does not reach a consumer.
  std::shared_ptr<market_engine::DepthUpdate> record = depths_.take();
  if (auto read = hl::parse_hyperliquid_l2_book(data, context, *record); !read)
    return foundation::fail(std::move(read).error());
  return LivePayload{std::shared_ptr<const market_engine::DepthUpdate>(std::move(record))};
}

hl::HyperliquidResult<LivePayload> HyperliquidBookPayloads::quote(std::string_view data,
                                                                  const hl::BookPayloadContext& context) {
  std::shared_ptr<market_engine::TopOfBookQuote> record = quotes_.take();
  if (auto read = hl::parse_hyperliquid_bbo(data, context, *record); !read)
    return foundation::fail(std::move(read).error());
  return LivePayload{std::shared_ptr<const market_engine::TopOfBookQuote>(std::move(record))};
}

foundation::Result<BookFrameEvent, BookFrameRefusal> HyperliquidBookPayloads::frame(
    const hl::HyperliquidStreamFrame& frame, hl::HyperliquidSubscriptionTables& subscriptions,
    std::uint64_t generation, std::int64_t received_unix_nanos) {
  // Any kind other than L2Book is parsed as a quote, so callers must pass only these two kinds.
  const bool book = frame.kind == hl::HyperliquidStreamFrame::Kind::L2Book;
  const auto found = subscriptions.instruments.find(frame.coin);
  if (found == subscriptions.instruments.end())
    return foundation::fail(BookFrameRefusal::Malformed);
  auto& sequences = subscriptions.book_sequences;
  const auto stored = sequences.find(frame.coin);
  // Depth and quote frames of a coin share one counter: depth, quote, depth are numbered 1, 2, 3
  // from a fresh start.
  const std::uint64_t sequence = stored != sequences.end() ? stored->second : 1;
  const hl::BookPayloadContext context{
      found->second.coin, found->second.instrument_id, found->second.entitlement_id, generation,
      sequence,           received_unix_nanos};
  auto payload = book ? depth(frame.data, context) : quote(frame.data, context);
  if (!payload)
    return foundation::fail(BookFrameRefusal::Malformed);
  // The last value is refused, even though the frame parsed, because its successor would wrap to
  // zero and break the rising order.
  if (sequence == std::numeric_limits<std::uint64_t>::max())
    return foundation::fail(BookFrameRefusal::SequenceExhausted);
  if (stored != sequences.end())
    stored->second = sequence + 1;
  else
    sequences.emplace(frame.coin, sequence + 1);
  return BookFrameEvent{book ? HyperliquidLiveEventKind::Depth : HyperliquidLiveEventKind::Quote,
                        std::move(payload).value()};
}

}  // namespace torvelane::market_runtime
