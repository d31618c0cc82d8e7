/*
 * Checks the texts of two error types: the message shown to users, the debug form, and equality
 * between errors. One table holds an example of each market-data error and feeds both the test of
 * exact texts and the test of message style. Its rows must follow the order of the enum, because
 * the row index is compared with the numeric value of the kind.
 */
#include "market_engine/validation_error.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <string_view>
#include <vector>

namespace torvelane::market_engine {
namespace {

using E = MarketDataValidationError;
using Kind = E::Kind;

struct ErrorCase {
  E error;
  std::string_view display;
  std::string_view debug;
};

// The table is a local static, built on first use and then shared by the tests. Kinds without
// fields convert to an error directly; those with fields go through their factory functions. One
// row uses the largest 64-bit number, which a signed conversion would print as -1.
const std::vector<ErrorCase>& cases() {
  static const std::vector<ErrorCase> kCases = {
      {Kind::EmptyBarDefinitionId, "bar definition id must not be empty", "EmptyBarDefinitionId"},
      {Kind::ZeroBarDefinitionVersion, "bar definition version must be non-zero", "ZeroBarDefinitionVersion"},
      {Kind::ZeroBarInterval, "bar interval must be non-zero", "ZeroBarInterval"},
      {Kind::InvalidBarCadence,
       "bar cadence must be fixed time, non-zero trade count, or non-zero calendar-month count",
       "InvalidBarCadence"},
      {Kind::ZeroSourceSequence, "source sequence must be non-zero", "ZeroSourceSequence"},
      {E::invalid_ohlc(7), "invalid OHLC values at source sequence 7", "InvalidOhlc { source_sequence: 7 }"},
      {E::negative_volume(18446744073709551615u), "negative volume at source sequence 18446744073709551615",
       "NegativeVolume { source_sequence: 18446744073709551615 }"},
      {E::empty_field("provider_id"), "provider_id must not be empty", "EmptyField(\"provider_id\")"},
      {E::field_too_long("provider_id", 256), "provider_id exceeds the maximum 256 bytes",
       "FieldTooLong { field: \"provider_id\", maximum: 256 }"},
      {E::invalid_timestamp("bar_exchange_timestamp"), "bar_exchange_timestamp timestamp is invalid",
       "InvalidTimestamp(\"bar_exchange_timestamp\")"},
      {Kind::InvalidPrice, "market-data price is invalid", "InvalidPrice"},
      {Kind::InvalidQuantity, "market-data quantity is invalid", "InvalidQuantity"},
      {Kind::InvalidQuote, "top-of-book quote is invalid", "InvalidQuote"},
      {Kind::InvalidDepth, "depth update is invalid", "InvalidDepth"},
      {Kind::DuplicateDepthPrice, "depth prices must be unique per side", "DuplicateDepthPrice"},
      {Kind::InvalidPeriod, "bar period is invalid", "InvalidPeriod"},
      {Kind::InvalidRevision, "publication revision must be non-zero", "InvalidRevision"},
      {Kind::BarSeriesMetadataMismatch, "bar series identity does not match event metadata",
       "BarSeriesMetadataMismatch"},
      {Kind::BarSourceSequenceMismatch, "bar source sequence does not match event metadata",
       "BarSourceSequenceMismatch"},
      {Kind::SourceSequenceRegression, "source sequence did not advance", "SourceSequenceRegression"},
      {E::depth_gap(12, 13), "depth sequence gap: expected 12, received 13",
       "DepthGap { expected: 12, actual: 13 }"},
      {E::depth_limit_exceeded(20), "depth level count exceeds configured maximum 20",
       "DepthLimitExceeded { maximum: 20 }"},
  };
  return kCases;
}

TEST(MarketDataValidationError, DisplaysAndDebugsEveryVariantInTagOrder) {
  // A kind added to the enum without a row here makes the sizes differ and stops the test.
  ASSERT_EQ(cases().size(), E::KIND_COUNT);
  for (std::size_t tag = 0; tag < cases().size(); ++tag) {
    const ErrorCase& c = cases()[tag];
    SCOPED_TRACE(c.debug);
    // Ties the row's position to the enum value, so reordering the kinds or the rows fails even
    // when the texts are right.
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), tag);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// Keeps messages fit to be placed inside a longer sentence.
TEST(MarketDataValidationError, MessagesAreLowerCaseWithoutFinalPeriod) {
  for (const ErrorCase& c : cases()) {
    std::string text = c.error.display();
    SCOPED_TRACE(text);
    EXPECT_NE(text.back(), '.');
    // The acronym is the one allowed use of capitals, so it is cut out of the copy before the
    // letters are checked.
    if (const auto at = text.find("OHLC"); at != std::string::npos)
      text.erase(at, 4);
    // The cast matters because std::isupper is undefined for negative values, which a plain char
    // may hold.
    for (const char ch : text)
      EXPECT_FALSE(std::isupper(static_cast<unsigned char>(ch)));
  }
}

// Named fields and positional ones both get one line each, with four spaces of indent and a
// trailing comma. A kind without fields reads the same in either form.
TEST(MarketDataValidationError, AlternateDebugPutsEachFieldOnItsOwnLine) {
  EXPECT_EQ(E::field_too_long("trade_id", 256).debug(true),
            "FieldTooLong {\n    field: \"trade_id\",\n    maximum: 256,\n}");
  EXPECT_EQ(E::empty_field("entitlement_id").debug(true), "EmptyField(\n    \"entitlement_id\",\n)");
  EXPECT_EQ(E(Kind::InvalidQuote).debug(true), "InvalidQuote");
}

// Fields are compared in their roles, so a gap of 12 and 13 differs from one of 13 and 12. Two
// kinds that carry the same number 7 differ as well.
TEST(MarketDataValidationError, EqualityComparesKindAndFields) {
  EXPECT_EQ(E::depth_gap(12, 13), E::depth_gap(12, 13));
  EXPECT_NE(E::depth_gap(12, 13), E::depth_gap(13, 12));
  EXPECT_NE(E::empty_field("provider_id"), E::empty_field("instrument_id"));
  EXPECT_NE(E::invalid_ohlc(7), E::negative_volume(7));
}

// Scale 19 is the first one above the limit of 18. Scale 255 checks that a large value is printed
// as digits, not as a character.
TEST(InstrumentIdentityError, DisplaysAndDebugsEveryVariant) {
  using I = InstrumentIdentityError;
  struct Case {
    I error;
    std::string_view display;
    std::string_view debug;
  };
  const Case kCases[] = {
      {I::Kind::EmptyInstrumentId, "instrument_id must not be empty", "EmptyInstrumentId"},
      {I::empty_field("venue_id"), "venue_id must not be empty", "EmptyField(\"venue_id\")"},
      {I::scale_out_of_range("price_scale", 19), "price_scale scale 19 exceeds 18",
       "ScaleOutOfRange { field: \"price_scale\", value: 19 }"},
      {I::scale_out_of_range("quantity_scale", 255), "quantity_scale scale 255 exceeds 18",
       "ScaleOutOfRange { field: \"quantity_scale\", value: 255 }"},
      {I::Kind::ZeroRevision, "instrument revision must be non-zero", "ZeroRevision"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.debug);
    EXPECT_EQ(c.error.display(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

}  // namespace
}  // namespace torvelane::market_engine
