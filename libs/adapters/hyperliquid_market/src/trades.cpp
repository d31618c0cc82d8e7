#include "hyperliquid_market/trades.hpp"

#include <charconv>
#include <limits>

#include "detail/thread_reader.hpp"
#include "hyperliquid_market/decimal.hpp"
#include "market_engine/text_rules.hpp"

namespace torvelane::hyperliquid_market {
namespace {

using market_engine::CanonicalTrade;
using market_engine::is_blank;

constexpr std::int64_t kNanosPerMilli = 1'000'000;

void append_number(std::string& out, auto number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

// "hl:" and the trade id, the hash as received, or the coin, time and index.
std::string trade_identity(const WireTrade& trade, std::size_t index) {
  std::string id;
  if (!trade.tid && trade.hash && !is_blank(*trade.hash)) {
    id.reserve(3 + trade.hash->size());
    id.append("hl:");
    id.append(*trade.hash);
    return id;
  }
  id.reserve(3 + trade.coin.size() + 2 + 40);
  id.append("hl:");
  id.append(trade.coin);
  id.push_back(':');
  append_number(id, trade.time_ms);
  id.push_back(':');
  if (trade.tid)
    append_number(id, *trade.tid);
  else
    append_number(id, static_cast<std::uint64_t>(index));
  return id;
}

}  // namespace

HyperliquidResult<std::vector<CanonicalTrade>> parse_hyperliquid_trades(std::string_view data,
                                                                        const TradeBatchContext& context) {
  if (context.received_unix_nanos <= 0 || context.revision == 0 || context.first_sequence == 0 ||
      is_blank(context.coin) || is_blank(context.instrument_id))
    return hyperliquid_failure(text::TRADE_BATCH_IDENTITY_INVALID);
  auto wire = detail::thread_wire_reader().trades(data);
  if (!wire)
    return hyperliquid_failure(text::TRADES_MALFORMED);
  if (wire->size() > MAX_TRADES_PER_BATCH)
    return hyperliquid_failure(text::TRADE_BATCH_EXCEEDS_BOUND);

  std::vector<CanonicalTrade> trades;
  trades.reserve(wire->size());
  for (std::size_t i = 0; i < wire->size(); ++i) {
    const WireTrade& trade = (*wire)[i];
    if (trade.coin != context.coin)
      return hyperliquid_failure(text::TRADE_COIN_MISMATCH);
    if (trade.time_ms < 0)
      return hyperliquid_failure(text::TRADE_TIMESTAMP_INVALID);
    const auto price = parse_hyperliquid_decimal(trade.px, TRADE_DECIMAL_SCALE);
    if (!price)
      return foundation::fail(price.error());
    const auto quantity = parse_hyperliquid_decimal(trade.sz, TRADE_DECIMAL_SCALE);
    if (!quantity)
      return foundation::fail(quantity.error());
    if (*price <= 0 || *quantity <= 0)
      return hyperliquid_failure(text::TRADE_PRICE_OR_SIZE_INVALID);
    std::uint64_t sequence = 0;
    if (__builtin_add_overflow(context.first_sequence, static_cast<std::uint64_t>(i), &sequence))
      return hyperliquid_failure(text::TRADE_SEQUENCE_OVERFLOWED);
    std::int64_t nanos = 0;
    if (__builtin_mul_overflow(trade.time_ms, kNanosPerMilli, &nanos))
      return hyperliquid_failure(text::TRADE_TIMESTAMP_OVERFLOWED);

    CanonicalTrade& out = trades.emplace_back();
    out.metadata.provider_id = HYPERLIQUID_PROVIDER_ID;
    out.metadata.instrument_id = context.instrument_id;
    out.metadata.entitlement_id = context.entitlement_id;
    out.metadata.source_sequence = sequence;
    out.metadata.revision = context.revision;
    out.metadata.provider_unix_nanos = nanos;
    out.metadata.exchange_unix_nanos = nanos;
    out.metadata.received_unix_nanos = context.received_unix_nanos;
    out.trade_id = trade_identity(trade, i);
    out.price = *price;
    out.quantity = *quantity;
    if (trade.side == "B")
      out.aggressor = market_engine::AggressorSide::Buy;
    else if (trade.side == "A")
      out.aggressor = market_engine::AggressorSide::Sell;
    if (auto valid = market_engine::validate_trade(out); !valid)
      return hyperliquid_failure(valid.error().display());
  }
  return trades;
}

}  // namespace torvelane::hyperliquid_market
