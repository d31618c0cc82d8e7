/*
 * Turns the data text of a trades payload into CanonicalTrade records. The batch context is
 * checked first, then the thread's shared reader parses the text, and each wire trade is checked,
 * converted, stamped and validated in order. A batch is all or nothing: the first bad trade fails
 * the call and drops those already built. The wire records live in the shared reader, so nothing
 * inside the loop may start another read on it.
 */
#include "hyperliquid_market/trades.hpp"

#include <algorithm>
#include <array>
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

// "hl:" and the trade id, the hash as received, or the coin, time and index.
// Written on the stack, so that an identity the trade holds inline costs no
// allocation.
market_engine::TradeId trade_identity(const WireTrade& trade, std::size_t index) {
  constexpr std::string_view PREFIX = "hl:";
  // The most characters a 64-bit number takes, sign included.
  constexpr std::size_t NUMBER_CHARS = 20;
  // The trade id wins over the hash, and a blank hash counts as none, which leaves the index as
  // the last resort.
  const bool by_hash = !trade.tid && trade.hash && !is_blank(*trade.hash);
  // Counts the prefix, the coin, two colons and two numbers: coin "BTC" gives 3 + 3 + 2 + 40 = 48,
  // which fits the stack buffer. A coin longer than 83 bytes goes to the string.
  const std::size_t bound =
      by_hash ? PREFIX.size() + trade.hash->size() : PREFIX.size() + trade.coin.size() + 2 + 2 * NUMBER_CHARS;
  std::array<char, 128> buffer;
  std::string long_id;
  char* at = buffer.data();
  if (bound > buffer.size()) {
    long_id.resize(bound);
    at = long_id.data();
  }
  char* const start = at;
  const auto put = [&at](std::string_view part) { at = std::copy(part.begin(), part.end(), at); };
  // The result's error code needs no check, since NUMBER_CHARS holds the longest 64-bit value and
  // the bound reserved room for it.
  const auto put_number = [&at](auto number) { at = std::to_chars(at, at + NUMBER_CHARS, number).ptr; };
  put(PREFIX);
  if (by_hash) {
    put(*trade.hash);
  } else {
    // Coin "BTC", time 1700 and trade id 7 give "hl:BTC:1700:7".
    put(trade.coin);
    put(":");
    put_number(trade.time_ms);
    put(":");
    if (trade.tid)
      put_number(*trade.tid);
    else
      put_number(static_cast<std::uint64_t>(index));
  }
  return market_engine::TradeId(std::string_view(start, static_cast<std::size_t>(at - start)));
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
    // The context's instrument is stamped on every record, so a trade of another coin must not get
    // through.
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
    // Sequences follow the payload order: with first_sequence 500 the third trade gets 502.
    if (__builtin_add_overflow(context.first_sequence, static_cast<std::uint64_t>(i), &sequence))
      return hyperliquid_failure(text::TRADE_SEQUENCE_OVERFLOWED);
    std::int64_t nanos = 0;
    // Milliseconds above 9,223,372,036,854 do not fit a signed 64-bit count of nanoseconds.
    if (__builtin_mul_overflow(trade.time_ms, kNanosPerMilli, &nanos))
      return hyperliquid_failure(text::TRADE_TIMESTAMP_OVERFLOWED);

    CanonicalTrade& out = trades.emplace_back();
    out.metadata.provider_id = HYPERLIQUID_PROVIDER_ID;
    out.metadata.instrument_id = context.instrument_id;
    out.metadata.entitlement_id = context.entitlement_id;
    out.metadata.source_sequence = sequence;
    out.metadata.revision = context.revision;
    // The wire carries a single time, so it serves as both provider and exchange time.
    out.metadata.provider_unix_nanos = nanos;
    out.metadata.exchange_unix_nanos = nanos;
    out.metadata.received_unix_nanos = context.received_unix_nanos;
    out.trade_id = trade_identity(trade, i);
    out.price = *price;
    out.quantity = *quantity;
    // Any other side text is not an error here; the aggressor keeps its default.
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
