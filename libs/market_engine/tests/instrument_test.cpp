/*
 * Checks the validation of InstrumentIdentity and ProviderInstrument, which follow different
 * rules. Each table case starts from a valid record, applies a change and states the expected
 * error, or nullopt when the record must still pass. Cases with two faults at once pin the order
 * of the checks, because only the first failure is reported. A blank symbol is refused in an
 * InstrumentIdentity, while a ProviderInstrument accepts a blank display symbol but limits text
 * length and refuses control characters.
 */
#include "market_engine/instrument.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "records.hpp"

namespace torvelane::market_engine {
namespace {

using I = InstrumentIdentityError;

// Valid as it stands, so a failure in a case comes from that case's change.
InstrumentIdentity identity() {
  return InstrumentIdentity{"BTC", "BTC-USD", "hyperliquid", "USD", 1, 2, 5};
}

TEST(InstrumentIdentity, ChecksInOrderAndReportsTheFirstFailure) {
  struct Case {
    std::string name;
    std::function<void(InstrumentIdentity&)> change;
    std::optional<I> expected;
  };
  // The cases fix the order as instrument id, scales, revision, then the other texts. Blank means
  // whitespace as well as empty: the bytes E3 80 80 are U+3000, a Unicode space.
  const std::vector<Case> cases = {
      {"scales of 18", [](auto& i) { i.price_scale = 18, i.quantity_scale = 18; }, std::nullopt},
      {"long texts have no limit", [](auto& i) { i.symbol = std::string(1000, 's'); }, std::nullopt},
      {"blank instrument id first", [](auto& i) { i.instrument_id = "\t", i.price_scale = 19; },
       I::Kind::EmptyInstrumentId},
      {"price scale 19 before a zero revision", [](auto& i) { i.price_scale = 19, i.revision = 0; },
       I::scale_out_of_range("price_scale", 19)},
      {"quantity scale 255", [](auto& i) { i.quantity_scale = 255; },
       I::scale_out_of_range("quantity_scale", 255)},
      {"zero revision before texts", [](auto& i) { i.revision = 0, i.symbol = ""; }, I::Kind::ZeroRevision},
      {"blank symbol", [](auto& i) { i.symbol = "\xE3\x80\x80"; }, I::empty_field("symbol")},
      {"blank venue", [](auto& i) { i.venue_id = ""; }, I::empty_field("venue_id")},
      {"blank currency", [](auto& i) { i.trading_currency = " "; }, I::empty_field("trading_currency")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh record per case keeps one change from leaking into the next.
    InstrumentIdentity record = identity();
    c.change(record);
    const auto result = record.validate();
    if (c.expected) {
      EXPECT_EQ(result.error(), *c.expected);
    } else {
      EXPECT_TRUE(result.has_value());
    }
  }
}

// Both generations are non-zero here, because a zero in either is refused before the texts are
// looked at.
ProviderInstrument instrument() {
  ProviderInstrument p;
  p.provider = "rithmic";
  p.instrument_id = "ESZ6";
  p.provider_symbol = "ESZ6";
  p.display_symbol = "ES Dec 26";
  p.venue_id = "CME";
  p.entitlement_id = "rithmic-cme";
  p.session_generation = 3;
  p.selection_generation = 1;
  p.price_scale = 2;
  p.quantity_scale = 0;
  p.price_increment = 25;
  return p;
}

TEST(ProviderInstrument, ChecksProviderAndGenerationsThenTextsThenPrecision) {
  using P = ProviderInstrumentError;
  struct Case {
    std::string name;
    std::function<void(ProviderInstrument&)> change;
    std::optional<P> expected;
  };
  // An unknown provider shares the GenerationZero error, and the name is case-sensitive. Control
  // characters must be judged by code point, not by byte: the accepted E2 82 AC contains the byte
  // 82, which as a code point would lie in the C1 range, while C2 9F encodes the control U+009F.
  const std::vector<Case> cases = {
      {"hyperliquid", [](auto& p) { p.provider = "hyperliquid"; }, std::nullopt},
      {"precision 18", [](auto& p) { p.price_scale = 18, p.quantity_scale = 18; }, std::nullopt},
      {"texts of 256 bytes", [](auto& p) { p.display_symbol = std::string(256, 'd'); }, std::nullopt},
      {"non-ASCII text", [](auto& p) { p.display_symbol = "ES \xE2\x82\xAC"; }, std::nullopt},
      {"unknown provider", [](auto& p) { p.provider = "Rithmic"; }, P::GenerationZero},
      {"zero session generation", [](auto& p) { p.session_generation = 0; }, P::GenerationZero},
      {"zero selection generation before bad texts",
       [](auto& p) { p.selection_generation = 0, p.venue_id = ""; }, P::GenerationZero},
      {"display symbol of 257 bytes", [](auto& p) { p.display_symbol = std::string(257, 'd'); },
       P::IdentityInvalid},
      {"tab in venue", [](auto& p) { p.venue_id = "CM\tE"; }, P::IdentityInvalid},
      {"delete character", [](auto& p) { p.entitlement_id = "x\x7F"; }, P::IdentityInvalid},
      {"C1 control", [](auto& p) { p.provider_symbol = "ES\xC2\x9F"; }, P::IdentityInvalid},
      {"malformed UTF-8", [](auto& p) { p.instrument_id = "ES\xFF"; }, P::IdentityInvalid},
      {"empty text before precision", [](auto& p) { p.instrument_id = "", p.price_scale = 19; },
       P::IdentityInvalid},
      {"blank text passes", [](auto& p) { p.display_symbol = " "; }, std::nullopt},
      {"price precision 19", [](auto& p) { p.price_scale = 19; }, P::PrecisionInvalid},
      {"quantity precision 19", [](auto& p) { p.quantity_scale = 19; }, P::PrecisionInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProviderInstrument record = instrument();
    c.change(record);
    const auto result = record.validate();
    if (c.expected) {
      // ASSERT ends the test on an unexpected success, since error() may be read only on a
      // failure.
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), *c.expected) << message(result.error());
    } else {
      // The streamed message is evaluated only when the expectation fails, so error() is not read
      // for a valid record.
      EXPECT_TRUE(result.has_value()) << message(result.error());
    }
  }
  EXPECT_EQ(message(P::GenerationZero), "provider instrument generation must be non-zero");
  EXPECT_EQ(message(P::IdentityInvalid), "provider instrument identity is invalid");
  EXPECT_EQ(message(P::PrecisionInvalid), "provider instrument precision is invalid");
}

}  // namespace
}  // namespace torvelane::market_engine
