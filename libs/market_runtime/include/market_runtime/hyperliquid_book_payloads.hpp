// HyperliquidBookPayloads: the provider thread's step from the data text of
// an "l2Book" or "bbo" frame to the live payload it sends, and the whole
// branch of a routed book frame (instrument, book sequence, payload). The readers write
// into pooled records that travel shared; the coordinator lets go of one once
// it has applied it, and the next frame is read into it again, so that book
// frames in steady streaming do not allocate.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/result.hpp"
#include "hyperliquid_market/adapter_error.hpp"
#include "hyperliquid_market/book_payloads.hpp"
#include "hyperliquid_market/live_subscriptions.hpp"
#include "hyperliquid_market/stream_frame.hpp"
#include "market_engine/market_event.hpp"
#include "market_runtime/provider_messages.hpp"
#include "market_runtime/record_pool.hpp"

namespace torvelane::market_runtime {

// Records in flight per kind before a new one is made: the coordinator
// applies events far faster than the service sends books.
inline constexpr std::size_t BOOK_PAYLOAD_POOL = 8;

// Why a routed book frame gave no event: a coin without subscribed
// instrument or data the reader refused (Malformed), or a coin whose book
// sequence reached its largest value (SequenceExhausted: the session ends,
// and the next one numbers its books from 1 again).
enum class BookFrameRefusal : std::uint8_t { Malformed, SequenceExhausted };

struct BookFrameEvent {
  HyperliquidLiveEventKind kind = HyperliquidLiveEventKind::Depth;
  LivePayload payload;
};

class HyperliquidBookPayloads {
 public:
  // An "l2Book" or "bbo" frame as the live runtime routes it: stamped with
  // the coin's subscribed instrument, numbered with the coin's next book
  // sequence (then advanced; a coin without one starts at 1), read into a
  // Depth or Quote event.
  foundation::Result<BookFrameEvent, BookFrameRefusal> frame(
      const hyperliquid_market::HyperliquidStreamFrame& frame,
      hyperliquid_market::HyperliquidSubscriptionTables& subscriptions, std::uint64_t generation,
      std::int64_t received_unix_nanos);
  // A shared DepthUpdate, or the book reader's error.
  hyperliquid_market::HyperliquidResult<LivePayload> depth(
      std::string_view data, const hyperliquid_market::BookPayloadContext& context);
  // A shared TopOfBookQuote, or the best-bid-and-offer reader's error.
  hyperliquid_market::HyperliquidResult<LivePayload> quote(
      std::string_view data, const hyperliquid_market::BookPayloadContext& context);

 private:
  RecordPool<market_engine::DepthUpdate, BOOK_PAYLOAD_POOL> depths_;
  RecordPool<market_engine::TopOfBookQuote, BOOK_PAYLOAD_POOL> quotes_;
};

}  // namespace torvelane::market_runtime
