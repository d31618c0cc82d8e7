#include "market_runtime/hyperliquid_book_payloads.hpp"

#include <memory>
#include <utility>

namespace torvelane::market_runtime {

namespace hl = hyperliquid_market;

hl::HyperliquidResult<LivePayload> HyperliquidBookPayloads::depth(std::string_view data,
                                                                  const hl::BookPayloadContext& context) {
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

}  // namespace torvelane::market_runtime
