/*
 * Checks how stored price alerts become runtime monitors, lines on a chart and a filtered list for
 * one instrument. The tests start from one baseline alert and change a few fields, so a failure
 * points at the rule for those fields. Most call the conversion functions directly; the install
 * test goes through a real chart view and reads the lines back from its engine, where earlier
 * installs decide what later ones replace.
 */
#include "workspace_surface/price_alert_lines.hpp"

#include <gtest/gtest.h>

#include "surface_fixture.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;

// The baseline passes both filters for MNQ. At the stored scale of 2 its price 12345 reads 123.45;
// condition 2 comes out as CrossingDown and frequency 1 as EveryTime. The status keeps its
// default, which reads back as 0, armed.
WorkspacePriceAlertState alert(std::string id) {
  WorkspacePriceAlertState a;
  a.id = std::move(id);
  a.instrument = stored("MNQ");
  a.price = 12345;
  a.pane_index = 1;
  a.condition = 2;
  a.frequency = 1;
  return a;
}

// A monitor needs an instrument and a known condition, frequency and status. A line needs more: an
// id of 1 to 128 bytes, the shown market's instrument and entitlement, and a usable scale side,
// price scale and symbol length.
TEST(PriceAlertLines, FilterTheAlertsForMonitorsAndForTheShownMarket) {
  struct Case {
    const char* name;
    WorkspacePriceAlertState alert;
    bool monitor;
    bool line;
  };
  auto with = [](auto change) {
    WorkspacePriceAlertState a = alert("a");
    change(a);
    return a;
  };
  // Limits are tested from both sides, as with ids of 128 and 129 bytes. The scale 1U << 31 is
  // 2147483648, which fits an unsigned 32-bit value but is one more than the largest signed one.
  const std::vector<Case> cases{
      {"armed", alert("a"), true, true},
      {"triggered", with([](auto& a) { a.status = 1; }), true, true},
      {"a 129-byte id", with([](auto& a) { a.id = std::string(129, 'x'); }), true, false},
      {"a 128-byte id", with([](auto& a) { a.id = std::string(128, 'x'); }), true, true},
      {"an empty id", with([](auto& a) { a.id.clear(); }), true, false},
      {"condition 5", with([](auto& a) { a.condition = 5; }), false, false},
      {"frequency 2", with([](auto& a) { a.frequency = 2; }), false, false},
      {"status 2", with([](auto& a) { a.status = 2; }), false, false},
      {"no instrument", with([](auto& a) { a.instrument.reset(); }), false, false},
      {"another market", with([](auto& a) { a.instrument = stored("ES"); }), true, false},
      {"another entitlement", with([](auto& a) { a.instrument->entitlement_id = "other"; }), true, false},
      {"price-scale side 3", with([](auto& a) { a.price_scale_side = 3; }), true, false},
      {"a scale past 32 bits", with([](auto& a) { a.instrument->price_scale = 1U << 31; }), true, false},
      {"a 256-byte symbol", with([](auto& a) { a.instrument->display_symbol = std::string(256, 'x'); }), true,
       true},
      {"a 257-byte symbol", with([](auto& a) { a.instrument->display_symbol = std::string(257, 'x'); }), true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(collect_price_alert_monitors({c.alert}).size(), c.monitor ? 1U : 0U);
    EXPECT_EQ(chart_alert_lines({c.alert}, rithmic_market("MNQ")).size(), c.line ? 1U : 0U);
  }
}

TEST(PriceAlertLines, BuildTheRecordsFromTheAlert) {
  WorkspacePriceAlertState triggered = alert("t");
  triggered.status = 1;
  triggered.price = -5;
  // Only this alert's scale changes, and the shown market stays the same. The line's price must
  // therefore come from the alert's own scale: -5 at 3 is -0.005, beside 12345 at 2, which is
  // 123.45.
  triggered.instrument->price_scale = 3;
  const auto monitors = collect_price_alert_monitors({alert("a"), triggered});
  ASSERT_EQ(monitors.size(), 2U);
  EXPECT_EQ(monitors[0].identity, "a");
  EXPECT_EQ(monitors[0].price, 12345);
  EXPECT_EQ(monitors[0].condition, market_runtime::PriceAlertCondition::CrossingDown);
  EXPECT_EQ(monitors[0].frequency, market_runtime::PriceAlertFrequency::EveryTime);
  EXPECT_EQ(monitors[0].active, 1);
  EXPECT_EQ(monitors[0].instrument.instrument_id, rithmic_market().instrument_id);
  // A triggered alert still yields a monitor, but an inactive one. Its line below carries the
  // status itself, so the two numbers run opposite ways: active 0 goes with status 1.
  EXPECT_EQ(monitors[1].active, 0);

  const auto lines = chart_alert_lines({alert("a"), triggered}, rithmic_market());
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_DOUBLE_EQ(lines[0].price, 123.45);
  EXPECT_EQ(lines[0].label, "MNQ");
  EXPECT_EQ(lines[0].pane_index, 1U);
  EXPECT_EQ(lines[0].status, 0);
  EXPECT_DOUBLE_EQ(lines[1].price, -0.005);
  EXPECT_EQ(lines[1].status, 1);
}

TEST(PriceAlertLines, TheChartKeepsItsLinesWithoutAMarketAndLosesThemWhenNoneMatch) {
  Pane pane(rithmic_market());
  pane.deliver(snapshot(20));
  const std::optional<Instrument> market = rithmic_market();
  auto line_count = [&] { return pane.chart().engine.price_alerts.size(); };
  install_chart_alert_indicators(pane.state().chart_view, {alert("a"), alert("b")}, market);
  EXPECT_EQ(line_count(), 2U);
  // Without a market there is nothing to match against, so even an empty alert list leaves the two
  // lines alone.
  install_chart_alert_indicators(pane.state().chart_view, {}, std::nullopt);
  EXPECT_EQ(line_count(), 2U);
  WorkspacePriceAlertState other = alert("c");
  other.instrument = stored("ES");
  // With a market, an empty match is a real answer: the ES alert is filtered out and the empty set
  // replaces both lines.
  install_chart_alert_indicators(pane.state().chart_view, {other}, market);
  EXPECT_EQ(line_count(), 0U);

  // Two alerts with one id: the chart refuses the set and keeps what it had.
  install_chart_alert_indicators(pane.state().chart_view, {alert("a")}, market);
  test_support::StderrCapture capture;
  install_chart_alert_indicators(pane.state().chart_view, {alert("d"), alert("d")}, market);
  EXPECT_TRUE(capture.take().starts_with("Torvelane chart alert indicators could not be installed: "));
  EXPECT_EQ(line_count(), 1U);

  // A symbol too long for a line's label costs that alert's line alone.
  WorkspacePriceAlertState long_symbol = alert("long");
  long_symbol.instrument->display_symbol = std::string(257, 'x');
  install_chart_alert_indicators(pane.state().chart_view, {alert("e"), long_symbol, alert("f")}, market);
  ASSERT_EQ(line_count(), 2U);
  // The filter drops the long symbol before the chart sees the set, so "e" and "f" close up to
  // indexes 0 and 1.
  EXPECT_EQ(pane.chart().engine.price_alerts[1].id, "f");
}

TEST(PriceAlertMatching, KeepsTheAlertsOfOneInstrumentInOrder) {
  WorkspacePriceAlertState a = alert("a");
  WorkspacePriceAlertState b = alert("b");
  b.instrument->entitlement_id = "RITHMIC-TEST:CME:MNQ";
  WorkspacePriceAlertState c = alert("c");
  // None of these four fields takes part in the match, so "c" stays although it is renamed and
  // rescaled. The entitlement does take part, which drops "b".
  c.instrument->display_symbol = "renamed";
  c.instrument->venue_id = "other";
  c.instrument->price_scale = 4;
  c.instrument->price_increment = 25;
  WorkspacePriceAlertState none = alert("none");
  none.instrument.reset();
  // The second "a" must come back as well: matching neither removes duplicates nor reorders.
  std::vector<WorkspacePriceAlertState> alerts{a, b, c, none, a};
  const auto matching = matching_price_alerts(alerts, stored("MNQ"));
  ASSERT_EQ(matching.size(), 3U);
  EXPECT_EQ(matching[0].id, "a");
  EXPECT_EQ(matching[1].id, "c");
  EXPECT_EQ(matching[2].id, "a");
  alerts[0].id = "changed";
  EXPECT_EQ(matching[0].id, "a") << "the result holds copies";

  InstallProviderInstrument empty;
  WorkspacePriceAlertState blank;
  // An instrument with default fields still counts as present and equals another default one,
  // unlike the reset instrument of "none" above.
  blank.instrument = InstallProviderInstrument{};
  EXPECT_EQ(matching_price_alerts({blank}, empty).size(), 1U);
}

}  // namespace
}  // namespace torvelane::workspace_surface
