/*
 * Pins the text and the stored fields of MarketEngineError. One table pairs an error of each kind
 * with its exact message, and two tests walk it: one compares kind and message, the other checks
 * the style rules. Further tests cover appending to an existing string, fields that the message
 * leaves out, and the names of the stream kinds.
 */
#include "market_engine/market_engine_error.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string_view>
#include <vector>

namespace torvelane::market_engine {
namespace {

using E = MarketEngineError;
using Kind = E::Kind;

struct ErrorCase {
  E error;
  std::string_view display;
};

// The entries follow the numeric order of Kind, because a test compares each index with the kind,
// so a new kind needs its entry at the matching place. The consumer id 18446744073709551615 is the
// largest 64-bit unsigned value, and the last entry wraps a validation error whose own message
// follows the prefix.
const std::vector<ErrorCase>& cases() {
  static const std::vector<ErrorCase> kCases = {
      {Kind::InvalidProviderIdentity, "provider identity is invalid"},
      {Kind::InvalidReconnectPolicy, "provider reconnect policy is invalid"},
      {E::provider_already_registered("rithmic"), "provider rithmic is already registered"},
      {E::provider_not_registered("nowhere"), "provider nowhere is not registered"},
      {E::stale_provider_generation(3, 2), "provider generation is stale"},
      {E::no_active_session("rithmic"), "provider rithmic has no active session"},
      {E::unsupported_stream("hyperliquid", MarketDataStreamKind::Quotes),
       "provider hyperliquid does not support Quotes"},
      {E::consumer_already_registered(7), "consumer 7 is already registered"},
      {E::consumer_not_registered(18446744073709551615u), "consumer 18446744073709551615 is not registered"},
      {E::no_series_demand(9), "consumer 9 has no series demand"},
      {E::consumer_limit_exceeded(256), "consumer limit 256 exceeded"},
      {Kind::EmptyStreamDemand, "consumer demand must request at least one stream"},
      {E::stale_consumer_generation(4, 5, 3), "consumer generation is stale"},
      {Kind::InvalidViewport, "viewport start must precede end"},
      {Kind::DecimalPrecisionExceeded, "series decimal precision exceeds 18 places"},
      {Kind::EmptySeriesSnapshot, "series snapshot must contain bars"},
      {E::sequence_gap(8, 10), "series sequence gap: expected 8, received 10"},
      {Kind::NonIncreasingTimestamps, "series timestamps must increase"},
      {E::series_limit_exceeded(64), "series limit 64 exceeded"},
      {E::bar_limit_exceeded(1048577, 1048576), "bar limit 1048576 exceeded by requested total 1048577"},
      {E::stale_series_generation(2, 1), "series provider generation is stale"},
      {E::conflicting_series_snapshot(1), "one provider generation produced conflicting series snapshots"},
      {Kind::CapacityOverflow, "market engine capacity arithmetic overflowed"},
      {E::invalid_market_data(MarketDataValidationError::empty_field("provider_id")),
       "canonical market data is invalid: provider_id must not be empty"},
  };
  return kCases;
}

TEST(MarketEngineError, DisplaysEveryVariantInTagOrder) {
  // A count that differs from KIND_COUNT stops the test, so a kind without an entry does not go
  // unnoticed.
  ASSERT_EQ(cases().size(), E::KIND_COUNT);
  for (std::size_t tag = 0; tag < cases().size(); ++tag) {
    const ErrorCase& c = cases()[tag];
    SCOPED_TRACE(c.display);
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), tag);
    EXPECT_EQ(c.error.display(), c.display);
  }
}

TEST(MarketEngineError, DisplayAppendsToTheSinkWithoutPrefixOrNewline) {
  std::string sink = "> ";
  // This overload appends, so the text already in sink must survive.
  E::sequence_gap(8, 10).display(sink);
  EXPECT_EQ(sink, "> series sequence gap: expected 8, received 10");
}

TEST(MarketEngineError, KeepsTheFieldsItsMessageDoesNotShow) {
  // The arguments are consumer, current and received; the message says only that the generation is
  // stale.
  const E consumer = E::stale_consumer_generation(4, 5, 3);
  EXPECT_EQ(consumer.consumer(), 4u);
  EXPECT_EQ(consumer.current(), 5u);
  EXPECT_EQ(consumer.received(), 3u);
  const E provider = E::stale_provider_generation(3, 2);
  EXPECT_EQ(provider.current(), 3u);
  EXPECT_EQ(provider.received(), 2u);
  // The requested total is passed first, although the message prints the limit first.
  const E bars = E::bar_limit_exceeded(1048577, 1048576);
  EXPECT_EQ(bars.requested(), 1048577u);
  EXPECT_EQ(bars.limit(), 1048576u);
  EXPECT_EQ(E::conflicting_series_snapshot(6).generation(), 6u);
}

TEST(MarketEngineError, MessagesAreLowerCaseWithoutFinalPeriod) {
  for (const ErrorCase& c : cases()) {
    std::string text = c.error.display();
    SCOPED_TRACE(text);
    EXPECT_NE(text.back(), '.');
    // Stream kinds are shown by their names.
    if (c.error.kind() == Kind::UnsupportedStream)
      text.erase(text.rfind(' '));
    // The cast is needed because isupper is defined only for unsigned char values and EOF, and a
    // plain char may be negative. For UnsupportedStream the last word, such as Quotes, has been
    // cut off by now.
    for (const char ch : text)
      EXPECT_FALSE(std::isupper(static_cast<unsigned char>(ch)));
  }
}

TEST(MarketDataStreamKind, NamesInValueOrder) {
  const std::vector<std::string_view> expected = {"HistoricalBars", "RealtimeBars", "Trades", "Quotes",
                                                  "Depth"};
  // The position in the list is cast to the enumerator, so reordering the enum fails here.
  for (std::size_t value = 0; value < expected.size(); ++value)
    EXPECT_EQ(name(static_cast<MarketDataStreamKind>(value)), expected[value]);
}

}  // namespace
}  // namespace torvelane::market_engine
