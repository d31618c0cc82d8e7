/*
 * Checks how a JSON array of Hyperliquid trades, together with a batch context, becomes canonical
 * trades or a single error for the whole batch. Small helpers assemble the JSON text, so a test
 * spells out just the members it cares about, and another helper flattens a parse result into a
 * string that tables of cases can compare. The tests share one valid context; a case that needs a
 * different one changes a copy. The parser gets its input through its arguments, so the tests do
 * not depend on their order.
 */
#include "hyperliquid_market/trades.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace torvelane::hyperliquid_market {
namespace {

using market_engine::AggressorSide;

// After the three names come the revision, the receive time in nanoseconds and the sequence number
// of the first trade. The expected values below derive from these: trade i of a batch gets
// sequence 41 + i.
constexpr TradeBatchContext kContext{"BTC", "hyperliquid:perp:BTC",    "hyperliquid-public",
                                     3,     1'791'480'516'500'000'000, 41};

// A recorded trade with some members replaced or added: `fields` is a list
// of members, each key given at most once in the result.
std::string trade(std::string_view fields) {
  const std::pair<std::string_view, std::string_view> defaults[] = {{"coin", R"("BTC")"},
                                                                    {"side", R"("B")"},
                                                                    {"px", R"("80600.0")"},
                                                                    {"sz", R"("0.16")"},
                                                                    {"time", "1791480516231"}};
  std::string out = "{";
  for (const auto& [key, value] : defaults) {
    // The search is for the quoted key with its colon, so a key's letters inside a value do not
    // suppress the default. Only the default is dropped; `fields` itself is copied unchanged,
    // which lets the repeated member case put two prices into one trade.
    if (fields.find("\"" + std::string(key) + "\":") != std::string_view::npos)
      continue;
    out += (out.size() > 1 ? "," : "") + ("\"" + std::string(key) + "\":") + std::string(value);
  }
  // A leading comma in `fields` is optional. The calls here replace two defaults at most, so some
  // member always stands before the comma added here.
  if (!fields.empty())
    out += std::string(",") + std::string(fields.substr(fields.front() == ',' ? 1 : 0));
  return out + "}";
}

std::string batch(std::initializer_list<std::string> trades) {
  std::string out = "[";
  for (const auto& t : trades)
    out += (out.size() > 1 ? "," : "") + t;
  return out + "]";
}

// Gives "accepted" for a batch that parses, so success and refusal can be checked with the same
// string comparison.
std::string error_of(std::string_view data, const TradeBatchContext& context = kContext) {
  const auto parsed = parse_hyperliquid_trades(data, context);
  return parsed ? "accepted" : parsed.error().text();
}

TEST(HyperliquidTrades, ConvertsABatchIntoCanonicalTrades) {
  // The first trade adds an unknown member, "users", which must not disturb the parse. The second
  // is written out without the helper because it must carry neither a tid nor a hash.
  const auto trades =
      parse_hyperliquid_trades(batch({trade(R"(,"tid":717978735161105,"hash":"0x33","users":["a","b"])"),
                                      R"({"coin":"BTC","side":"A","px":"1e2","sz":"2","time":0})",
                                      trade(R"(,"side":"b","tid":null,"hash":" 0xff ")")}),
                               kContext);
  ASSERT_TRUE(trades.has_value()) << trades.error().text();
  ASSERT_EQ(trades->size(), 3u);
  const auto& first = (*trades)[0];
  EXPECT_EQ(first.metadata.provider_id, "hyperliquid");
  EXPECT_EQ(first.metadata.instrument_id, "hyperliquid:perp:BTC");
  EXPECT_EQ(first.metadata.entitlement_id, "hyperliquid-public");
  EXPECT_EQ(first.metadata.source_sequence, 41u);
  EXPECT_EQ(first.metadata.revision, 3u);
  // Trade times arrive in milliseconds: 1791480516231 times 1,000,000 gives this value. The
  // provider and exchange times both come from it, while the received time comes from the context.
  EXPECT_EQ(first.metadata.provider_unix_nanos, 1'791'480'516'231'000'000);
  EXPECT_EQ(first.metadata.exchange_unix_nanos, 1'791'480'516'231'000'000);
  EXPECT_EQ(first.metadata.received_unix_nanos, kContext.received_unix_nanos);
  EXPECT_EQ(first.trade_id, "hl:BTC:1791480516231:717978735161105");
  // Prices and sizes are integers scaled by 10^8: 80600.0 becomes 8,060,000,000,000 and 0.16
  // becomes 16,000,000.
  EXPECT_EQ(first.price, 8'060'000'000'000);
  EXPECT_EQ(first.quantity, 16'000'000);
  EXPECT_EQ(first.aggressor, AggressorSide::Buy);

  const auto& second = (*trades)[1];
  EXPECT_EQ(second.metadata.source_sequence, 42u);
  // Time 0 is accepted; among the refused cases further down is a negative time.
  EXPECT_EQ(second.metadata.exchange_unix_nanos, 0);
  EXPECT_EQ(second.trade_id, "hl:BTC:0:1");
  // Exponent notation is read too: "1e2" is 100, and 100 times 10^8 is 10,000,000,000.
  EXPECT_EQ(second.price, 10'000'000'000);
  EXPECT_EQ(second.aggressor, AggressorSide::Sell);

  const auto& third = (*trades)[2];
  EXPECT_EQ(third.trade_id, "hl: 0xff ");  // the hash as received
  EXPECT_EQ(third.aggressor, std::nullopt);
}

// The tid wins over the hash, and the hash over the position in the batch. A null tid and a blank
// hash count as absent, so the third trade is named by its index, 2. An identity taken from the
// hash holds neither coin nor time.
TEST(HyperliquidTrades, IdentitiesFallBackFromTidToHashToIndex) {
  const auto trades =
      parse_hyperliquid_trades(batch({trade(R"(,"tid":7,"hash":"0xab")"), trade(R"(,"hash":"0xab")"),
                                      trade(R"(,"tid":null,"hash":"  ")"), trade("")}),
                               kContext);
  ASSERT_TRUE(trades.has_value()) << trades.error().text();
  EXPECT_EQ((*trades)[0].trade_id, "hl:BTC:1791480516231:7");
  EXPECT_EQ((*trades)[1].trade_id, "hl:0xab");
  EXPECT_EQ((*trades)[2].trade_id, "hl:BTC:1791480516231:2");
  EXPECT_EQ((*trades)[3].trade_id, "hl:BTC:1791480516231:3");
}

// An unknown side is no fault: the trade is kept and just has no aggressor. The comparison is
// exact, so lower case does not match.
TEST(HyperliquidTrades, SidesOtherThanExactlyBOrAHaveNoAggressor) {
  for (const std::string_view side : {"b", "S", "", "AB", "a"}) {
    SCOPED_TRACE(side);
    const auto trades =
        parse_hyperliquid_trades(batch({trade(R"(,"side":")" + std::string(side) + "\"")}), kContext);
    ASSERT_TRUE(trades.has_value()) << trades.error().text();
    EXPECT_EQ(trades->front().aggressor, std::nullopt);
  }
}

TEST(HyperliquidTrades, RefusesTheWholeBatchWithItsFirstFault) {
  // Returns a changed copy of the shared context, so no case can affect another.
  auto context = [](auto change) {
    TradeBatchContext c = kContext;
    change(c);
    return c;
  };
  struct Case {
    std::string_view name;
    std::string data;
    TradeBatchContext context;
    std::string_view error;
  };
  // Several cases hold two faults to pin the order of the checks. A bad context is reported before
  // unreadable text, and a malformed price before a size with too many digits. In the case of a
  // coin in other case, a good first trade does not save the batch.
  const Case kCases[] = {
      {"received time 0", "[]", context([](auto& c) { c.received_unix_nanos = 0; }),
       text::TRADE_BATCH_IDENTITY_INVALID},
      {"revision 0", "[]", context([](auto& c) { c.revision = 0; }), text::TRADE_BATCH_IDENTITY_INVALID},
      {"first sequence 0", "[]", context([](auto& c) { c.first_sequence = 0; }),
       text::TRADE_BATCH_IDENTITY_INVALID},
      {"blank coin", "[]", context([](auto& c) { c.coin = "  "; }), text::TRADE_BATCH_IDENTITY_INVALID},
      {"blank instrument", "[]", context([](auto& c) { c.instrument_id = " "; }),
       text::TRADE_BATCH_IDENTITY_INVALID},
      {"identity before the text", "nonsense", context([](auto& c) { c.revision = 0; }),
       text::TRADE_BATCH_IDENTITY_INVALID},
      {"object", trade(""), kContext, text::TRADES_MALFORMED},
      {"text after the array", batch({trade("")}) + " []", kContext, text::TRADES_MALFORMED},
      {"missing time", R"([{"coin":"BTC","side":"B","px":"1","sz":"1"}])", kContext, text::TRADES_MALFORMED},
      {"numeric price", R"([{"coin":"BTC","side":"B","px":1,"sz":"1","time":1}])", kContext,
       text::TRADES_MALFORMED},
      {"time beyond 64 bits", batch({trade(R"(,"time":9223372036854775808)")}), kContext,
       text::TRADES_MALFORMED},
      {"repeated member", batch({trade(R"(,"px":"1","px":"2")")}), kContext, text::TRADES_MALFORMED},
      {"coin in other case", batch({trade(""), trade(R"(,"coin":"btc")")}), kContext,
       text::TRADE_COIN_MISMATCH},
      {"coin with a blank", batch({trade(R"(,"coin":"BTC ")")}), kContext, text::TRADE_COIN_MISMATCH},
      {"negative time", batch({trade(R"(,"time":-1)")}), kContext, text::TRADE_TIMESTAMP_INVALID},
      {"nine fraction digits", batch({trade(R"(,"px":"1.000000001")")}), kContext,
       text::DECIMAL_PRECISION_EXCEEDS_SCALE},
      {"price before size", batch({trade(R"(,"px":"x","sz":"1.000000001")")}), kContext,
       text::DECIMAL_VALUE_MALFORMED},
      {"empty size", batch({trade(R"(,"sz":" ")")}), kContext, text::DECIMAL_VALUE_EMPTY},
      {"zero price", batch({trade(R"(,"px":"0")")}), kContext, text::TRADE_PRICE_OR_SIZE_INVALID},
      {"negative size", batch({trade(R"(,"sz":"-0.5")")}), kContext, text::TRADE_PRICE_OR_SIZE_INVALID},
      {"time that overflows in nanoseconds", batch({trade(R"(,"time":9223372036855)")}), kContext,
       text::TRADE_TIMESTAMP_OVERFLOWED},
      {"sequence overflow", batch({trade(""), trade("")}),
       context([](auto& c) { c.first_sequence = std::numeric_limits<std::uint64_t>::max(); }),
       text::TRADE_SEQUENCE_OVERFLOWED},
      {"empty entitlement", batch({trade("")}), context([](auto& c) { c.entitlement_id = ""; }),
       "entitlement_id must not be empty"},
      {"long hash", batch({trade(R"(,"hash":")" + std::string(300, 'f') + "\"")}), kContext,
       "trade_id exceeds the maximum 256 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(c.data, c.context), c.error);
  }
  // The highest sequence number is itself usable. One trade takes it and passes, while the two
  // trades in the table fail because the second would need a number beyond 64 bits.
  EXPECT_EQ(error_of(batch({trade("")}),
                     context([](auto& c) { c.first_sequence = std::numeric_limits<std::uint64_t>::max(); })),
            "accepted");
  // The last millisecond that fits: 9223372036854 times 1,000,000 stays below the signed 64-bit
  // maximum of 9223372036854775807. The table's 9223372036855 is one millisecond more and
  // overflows.
  EXPECT_EQ(error_of(batch({trade(R"(,"time":9223372036854)")})), "accepted");
}

TEST(HyperliquidTrades, BoundsABatchAtOneThousandTrades) {
  std::string thousand = "[";
  for (int i = 0; i < 1000; ++i)
    thousand += (i ? "," : "") + trade("");
  // Built while the list is still open; the closing bracket is added to the thousand trades only
  // afterwards.
  const std::string one_more = thousand + "," + trade("") + "]";
  thousand += "]";
  const auto accepted = parse_hyperliquid_trades(thousand, kContext);
  ASSERT_TRUE(accepted.has_value()) << accepted.error().text();
  EXPECT_EQ(accepted->size(), 1000u);
  // The last of 1000 trades has index 999, so its sequence number is 41 + 999 = 1040.
  EXPECT_EQ(accepted->back().metadata.source_sequence, 41u + 999u);
  EXPECT_EQ(error_of(one_more), text::TRADE_BATCH_EXCEEDS_BOUND);
  EXPECT_TRUE(parse_hyperliquid_trades(" [ ] ", kContext)->empty());
}

}  // namespace
}  // namespace torvelane::hyperliquid_market
