/*
 * Tests which series definitions the coordinator accepts, and how selected Rithmic instruments
 * become subscriptions. The series test is a table: each row starts from a fresh coordinator with
 * both providers in session, changes either the series or the coordinator, and expects a session
 * generation or one exact error text. The subscription test converts a list that fits, then one
 * with an entry that does not.
 */
#include "market_runtime/series_checks.hpp"

#include "market_runtime/rithmic_subscription.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace torvelane::market_runtime {
namespace {

using market_engine::BarCadenceKind;
using market_engine::SeriesDefinition;

SeriesDefinition rithmic_minutes() {
  return SeriesDefinition{"rithmic", "ESZ6", "rithmic-cme", {BarCadenceKind::Seconds, 60}, 1};
}
SeriesDefinition hyperliquid_minutes() {
  return SeriesDefinition{"hyperliquid", "BTC", "hyperliquid-public", {BarCadenceKind::Seconds, 60}, 1};
}

// Copies the three identity fields from the series, so an unchanged series matches its catalogue
// entry and a row breaks the match by changing one field of its own copy.
market_engine::ProviderInstrument installed(const SeriesDefinition& series) {
  market_engine::ProviderInstrument out;
  out.provider = series.provider_id;
  out.instrument_id = series.instrument_id;
  out.entitlement_id = series.entitlement_id;
  return out;
}

// Both providers registered, in sessions 4 (rithmic) and 9 (hyperliquid),
// with the two instruments installed.
EngineCoordinator coordinator() {
  market_engine::MarketEngine engine;
  for (const std::string provider : {"rithmic", "hyperliquid"}) {
    // EXPECT is used because ASSERT macros need a function returning void. Rithmic is registered
    // with "rithmic-public" while its series and catalogue entry carry "rithmic-cme"; the plain
    // rithmic row still passes, so the entitlement is not held to the registration's text.
    EXPECT_TRUE(engine.register_provider(
        provider, market_engine::ProviderRegistration{provider + "-public",
                                                      market_engine::ReconnectDelay{0, 250'000'000},
                                                      market_engine::ProviderCapabilities{true, true, 11}}));
  }
  // The two generations differ, so returning the other provider's session would fail a row.
  EXPECT_TRUE(engine.providers().begin_session("rithmic", 4));
  EXPECT_TRUE(engine.providers().begin_session("hyperliquid", 9));
  EngineCoordinator out(std::move(engine), {});
  for (const auto& series : {rithmic_minutes(), hyperliquid_minutes()})
    out.instrument_catalog.emplace(InstrumentKey{series.provider_id, series.instrument_id},
                                   installed(series));
  return out;
}

TEST(SeriesChecksTest, ASeriesIsServedOnlyInItsProvidersCurrentSession) {
  struct Case {
    const char* name;
    SeriesDefinition series;
    std::function<void(EngineCoordinator&)> arrange;
    std::string error;  // empty: the generation is returned
    std::uint64_t generation;
  };
  // Takes the series by value, so each change stays within its own row.
  const auto with = [](SeriesDefinition series, const std::function<void(SeriesDefinition&)>& change) {
    change(series);
    return series;
  };
  const auto nothing = [](EngineCoordinator&) {};
  // Two rows break two rules at once to fix the order of the checks. With a count of 120 or 7 and
  // also revision 2, the interval error must come back, not the revision error. The rows with only
  // revision 2 show that the revision is refused by itself.
  const Case cases[] = {
      {"rithmic", rithmic_minutes(), nothing, "", 4},
      {"hyperliquid", hyperliquid_minutes(), nothing, "", 9},
      {"rithmic interval without a bar type",
       with(rithmic_minutes(), [](auto& s) { s.cadence.count = 120, s.revision = 2; }), nothing,
       "unsupported Rithmic engine interval", 0},
      {"rithmic revision 2", with(rithmic_minutes(), [](auto& s) { s.revision = 2; }), nothing,
       std::string(RITHMIC_DEFINITION_UNSUPPORTED), 0},
      {"rithmic not installed", with(rithmic_minutes(), [](auto& s) { s.instrument_id = "NQZ6"; }), nothing,
       std::string(RITHMIC_INSTRUMENT_NOT_INSTALLED), 0},
      {"rithmic entitlement differing in case",
       with(rithmic_minutes(), [](auto& s) { s.entitlement_id = "Rithmic-CME"; }), nothing,
       std::string(RITHMIC_ENTITLEMENT_INCONSISTENT), 0},
      {"rithmic session ended, its generation kept", rithmic_minutes(),
       [](EngineCoordinator& c) { ASSERT_TRUE(c.engine.providers().end_session("rithmic", 4)); }, "", 4},
      {"hyperliquid interval checked before the revision",
       with(hyperliquid_minutes(), [](auto& s) { s.cadence.count = 7, s.revision = 2; }), nothing,
       std::string(HYPERLIQUID_INTERVAL_UNAVAILABLE), 0},
      {"hyperliquid revision 2", with(hyperliquid_minutes(), [](auto& s) { s.revision = 2; }), nothing,
       std::string(HYPERLIQUID_DEFINITION_UNSUPPORTED), 0},
      {"hyperliquid not installed", with(hyperliquid_minutes(), [](auto& s) { s.instrument_id = "ETH"; }),
       nothing, std::string(HYPERLIQUID_INSTRUMENT_NOT_INSTALLED), 0},
      {"hyperliquid entitlement",
       with(hyperliquid_minutes(), [](auto& s) { s.entitlement_id = "hyperliquid-pro"; }), nothing,
       std::string(HYPERLIQUID_ENTITLEMENT_INCONSISTENT), 0},
      {"hyperliquid never in a session", hyperliquid_minutes(),
       [](EngineCoordinator& c) {
         // Replaces the whole engine instead of ending the session, because the ended rithmic
         // session above still yields generation 4. The catalogue belongs to the coordinator and
         // survives the swap, so the instrument is still installed and only the session is absent.
         c.engine = market_engine::MarketEngine{};
         ASSERT_TRUE(c.engine.register_provider(
             "hyperliquid",
             market_engine::ProviderRegistration{"hyperliquid-public", market_engine::ReconnectDelay{0, 1},
                                                 market_engine::ProviderCapabilities{true, true, 11}}));
       },
       std::string(HYPERLIQUID_SESSION_UNAVAILABLE), 0},
      {"provider key in another case", with(rithmic_minutes(), [](auto& s) { s.provider_id = "Rithmic"; }),
       nothing, std::string(MARKET_PROVIDER_UNSUPPORTED), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, since a row may end a session or replace the engine and must not
    // affect the next.
    auto state = coordinator();
    c.arrange(state);
    const auto checked = check_series_definition(state, c.series);
    if (c.error.empty()) {
      // Must stop here on failure, because the next line reads the value; the trace above names
      // the row.
      ASSERT_TRUE(checked) << checked.error();
      EXPECT_EQ(checked.value(), c.generation);
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
  }
}

TEST(RithmicSubscriptionTest, ConvertsTheWholeListOrNothing) {
  MarketSelection es{installed(rithmic_minutes()), {1, 0, 1}};
  es.instrument.price_increment = 25;
  es.instrument.provider_symbol = "ESZ6";
  es.instrument.display_symbol = "ES Dec 26";
  es.instrument.venue_id = "CME";
  es.instrument.price_scale = 2;
  // The largest number eight bits can hold; it must come through unchanged.
  es.instrument.quantity_scale = 255;
  const auto list = rithmic_market_subscriptions({es});
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  const RithmicMarketSubscription expected{25, "ESZ6", "ESZ6",        "ES Dec 26", "CME",
                                           2,  255,    "rithmic-cme", {1, 0, 1}};
  EXPECT_EQ(list->front(), expected);

  MarketSelection wide = es;
  wide.instrument.price_scale = 300;
  // The first entry converts by itself, as shown above, but the price scale of 300 in the second
  // makes the whole result empty instead of a list of one.
  EXPECT_EQ(rithmic_market_subscriptions({es, wide}), std::nullopt);
}

}  // namespace
}  // namespace torvelane::market_runtime
