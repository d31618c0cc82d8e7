// HyperliquidBookPayloads: the provider thread's step from the data text of
// an "l2Book" or "bbo" frame to the live payload it sends. The readers write
// into pooled records that travel shared; the coordinator lets go of one once
// it has applied it, and the next frame is read into it again, so that book
// frames in steady streaming do not allocate.
#pragma once

#include <string_view>

#include "hyperliquid_market/adapter_error.hpp"
#include "hyperliquid_market/book_payloads.hpp"
#include "market_engine/market_event.hpp"
#include "market_runtime/provider_messages.hpp"
#include "market_runtime/record_pool.hpp"

namespace torvelane::market_runtime {

// Records in flight per kind before a new one is made: the coordinator
// applies events far faster than the service sends books.
inline constexpr std::size_t BOOK_PAYLOAD_POOL = 8;

class HyperliquidBookPayloads {
 public:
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
