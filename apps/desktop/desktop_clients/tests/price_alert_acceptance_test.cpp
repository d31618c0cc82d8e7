/*
 * Feeds lists of stored alerts to accept_persisted_price_alert and compares the verdicts. One test
 * changes a single field at a time to find the edges of its range; the other follows the set of
 * identities that successive calls share, where order decides which duplicate is kept.
 */
#include "desktop_clients/price_alert_acceptance.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace torvelane::desktop_clients {
namespace {

using workspace_persistence::InstallProviderInstrument;
using workspace_persistence::WorkspacePriceAlertState;

// The edit runs last, so it can override any default set here, even drop the instrument. An empty
// function leaves the alert as built.
WorkspacePriceAlertState alert(std::string id,
                               const std::function<void(WorkspacePriceAlertState&)>& edit = {}) {
  WorkspacePriceAlertState a;
  a.id = std::move(id);
  InstallProviderInstrument instrument;
  instrument.provider = "hyperliquid";
  instrument.instrument_id = "BTC";
  instrument.entitlement_id = "public";
  instrument.price_scale = 2;
  a.instrument = instrument;
  if (edit)
    edit(a);
  return a;
}

// The verdicts for one chart's alerts in stored order.
std::vector<bool> accepted(const std::vector<WorkspacePriceAlertState>& alerts) {
  // Lives for one call, which makes each call stand for a separate chart. The same set goes to
  // every verdict, so an earlier alert can cause a later one to be refused.
  std::set<std::string, std::less<>> seen;
  std::vector<bool> verdicts;
  for (const auto& a : alerts)
    verdicts.push_back(accept_persisted_price_alert(seen, a));
  return verdicts;
}

TEST(PersistedPriceAlert, EachFieldWithinItsRange) {
  struct Case {
    const char* name;
    std::function<void(WorkspacePriceAlertState&)> edit;
    bool expected;
  };
  // The first row proves the unedited alert acceptable, so a refusal in a later row comes from the
  // one field it edits. Limits are tried from both sides, as with price scales 18 and 19.
  const Case cases[] = {
      {"sound", {}, true},
      {"id of 128 bytes", [](auto& a) { a.id = std::string(128, 'a'); }, true},
      {"id of 129 bytes", [](auto& a) { a.id = std::string(129, 'a'); }, false},
      {"empty id", [](auto& a) { a.id.clear(); }, false},
      {"no instrument", [](auto& a) { a.instrument.reset(); }, false},
      {"no provider", [](auto& a) { a.instrument->provider.clear(); }, false},
      {"no instrument id", [](auto& a) { a.instrument->instrument_id.clear(); }, false},
      {"no entitlement", [](auto& a) { a.instrument->entitlement_id.clear(); }, false},
      {"price scale 18", [](auto& a) { a.instrument->price_scale = 18; }, true},
      {"price scale 19", [](auto& a) { a.instrument->price_scale = 19; }, false},
      {"condition 4", [](auto& a) { a.condition = 4; }, true},
      {"condition 5", [](auto& a) { a.condition = 5; }, false},
      {"negative condition", [](auto& a) { a.condition = -1; }, false},
      {"frequency 2", [](auto& a) { a.frequency = 2; }, false},
      {"status 2", [](auto& a) { a.status = 2; }, false},
      {"side 2", [](auto& a) { a.price_scale_side = 2; }, true},
      {"side 3", [](auto& a) { a.price_scale_side = 3; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(accepted({alert("a1", c.edit)}), std::vector<bool>{c.expected});
  }
}

TEST(PersistedPriceAlert, FirstAcceptedIdentityWinsPerChart) {
  // The first a1 is accepted and its identity recorded, the second is refused as a duplicate, and
  // a2 is still new: true, false, true.
  EXPECT_EQ(accepted({alert("a1"), alert("a1"), alert("a2")}), (std::vector<bool>{true, false, true}));
  // A damaged alert does not take its identity from a sound one after it.
  EXPECT_EQ(accepted({alert("a1", [](auto& a) { a.condition = 9; }), alert("a1"), alert("a1")}),
            (std::vector<bool>{false, true, false}));
  // Each chart starts afresh.
  EXPECT_EQ(accepted({alert("a1")}), std::vector<bool>{true});
}

}  // namespace
}  // namespace torvelane::desktop_clients
