/*
 * Each test changes a pane's chart, notifies, and reads what the pane did in response: flags and
 * dialogs in its state, or commands waiting in the worker's channel. The fixture first empties
 * that channel and clears the flags left by setup, so whatever a test finds was caused by its own
 * notifications. Results wait in the state or the channel until a test resets or drains them, so
 * the order of checks within a test matters.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "view_support.hpp"
#include "workspace_surface/market_workspace_view.hpp"
#include "workspace_surface/persisted_forms.hpp"
#include "workspace_surface/price_alert_dialog.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;
using lumetracharts::engine::ChartEvent;

// A live MNQ pane with its chart, and the chart's side of the observation.
struct ObservedPane : Pane {
  explicit ObservedPane(std::optional<Instrument> instrument = rithmic_market())
      : Pane(std::move(instrument)) {
    if (state().market)
      deliver(snapshot(20));
    // Setup may have queued commands; a leftover one would be counted among those a test expects.
    while (worker->commands.try_recv()) {
    }
    // With last_viewport empty, the first range a test reports counts as new even if setup had
    // already sent it.
    act([](WorkspaceSurface& s, WorkspaceSurface::Context&) {
      s.persist_requested = false;
      s.activation_requested = false;
      s.pending_chart_menu.reset();
      s.last_viewport.reset();
    });
  }
  // The notify is what the pane hears, so an empty callback stands for a notification in which
  // nothing on the chart changed.
  template <typename F>
  void on_chart(F&& f) {
    state().chart_view->update([&](ci::LumetraChartView& chart, ui::EntityContext<ci::LumetraChartView>& cx) {
      f(chart);
      cx.notify();
    });
  }
  // Reading is destructive: the channel is emptied and commands of other kinds are dropped, so a
  // second call returns only what was sent in between.
  std::vector<mw::ViewportCommand> viewports() {
    std::vector<mw::ViewportCommand> out;
    while (auto command = worker->commands.try_recv()) {
      if (auto* viewport = std::get_if<mw::ViewportCommand>(&*command))
        out.push_back(*viewport);
    }
    return out;
  }
};

TEST(ChartViewObserver, ARevisionChangeAsksForOnePersist) {
  ObservedPane pane;
  pane.on_chart([](ci::LumetraChartView&) {});
  EXPECT_FALSE(pane.state().persist_requested) << "no revision change";
  pane.on_chart([](ci::LumetraChartView& chart) { ++chart.view_revision; });
  EXPECT_TRUE(pane.state().persist_requested);
  // Cleared by hand, so the last check shows the new revision was remembered; comparing against
  // the old one would ask for a persist again.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.persist_requested = false; });
  pane.on_chart([](ci::LumetraChartView&) {});
  EXPECT_FALSE(pane.state().persist_requested);
}

TEST(ChartViewObserver, PressesAndMenuRequestsWaitForTheTerminalTheLaterMenuWinning) {
  ObservedPane pane;
  pane.on_chart([](ci::LumetraChartView& chart) {
    chart.clicked = true;
    chart.context_menu_request = ci::ChartMenuRequest{std::string("21000.50"), {10, 20}};
  });
  EXPECT_TRUE(pane.state().activation_requested);
  // The first request is still pending here, so this one has to replace it; the variant's type
  // shows which of the two survived.
  pane.on_chart([](ci::LumetraChartView& chart) {
    chart.context_menu_request = ci::PriceAxisMenuRequest{true, 1, {30, 40}};
  });
  ASSERT_TRUE(pane.state().pending_chart_menu);
  const auto* axis = std::get_if<ci::PriceAxisMenuRequest>(&*pane.state().pending_chart_menu);
  ASSERT_NE(axis, nullptr);
  EXPECT_TRUE(axis->left);
  EXPECT_EQ(axis->pane, 1U);
  // Each was taken from the chart once.
  EXPECT_FALSE(pane.chart().clicked);
  EXPECT_FALSE(pane.chart().context_menu_request);
}

TEST(ChartViewObserver, TheDialogShowsAndStoresThePriceAsTheChartShowsIt) {
  // A market whose wire prices carry 8 decimals, shown by the chart with 1.
  Instrument fine = hyperliquid_market();
  // At scale 8 a price is stored in units of 10^-8. The event's 97123.4567891 is rounded to the
  // one decimal shown, 97123.5, and then stored as 9712350000000, so the alert sits at the price
  // the user saw.
  fine.price_scale = 8;
  ObservedPane pane(fine);
  pane.on_chart([](ci::LumetraChartView& chart) {
    chart.display_precision = 1;
    chart.engine.events.push_back(ChartEvent{0, 97123.4567891, 1, 0, 0, 0});
  });
  ASSERT_TRUE(pane.state().price_alert_dialog);
  const PriceAlertDialogState& dialog = *pane.state().price_alert_dialog;
  EXPECT_EQ(price_alert_dialog_subtitle(dialog), "BTC-PERP at 97,123.5");
  EXPECT_EQ(dialog_alert_price(dialog), std::optional<std::int64_t>(9712350000000));
  workspace_persistence::WorkspacePriceAlertState stored_alert;
  stored_alert.instrument = dialog.instrument.clone();
  // This is 97123.4567891 in stored units: the row rounds for display only, with the decimals the
  // dialog took from the chart.
  stored_alert.price = 9712345678910;
  EXPECT_EQ(price_alert_row_text(stored_alert, dialog.shown_decimals), "Crossing · 97,123.5 · Only once");
}

TEST(ChartViewObserver, TheLastAlertRequestOpensTheDialogOnlyOnALiveMarket) {
  ObservedPane pane;
  // A notice from an earlier attempt is planted to show that opening the dialog clears it.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.alert_notice = "old"; });
  pane.on_chart([](ci::LumetraChartView& chart) {
    // Both events arrive in one notification and differ in their values, so the dialog's fields
    // tell which one was used. The earlier one is discarded with the queue, not kept for later.
    chart.engine.events.push_back(ChartEvent{0, 100.0, 1, 0, 0, 0});
    chart.engine.events.push_back(ChartEvent{1, 21000.5, 2, 3, 1, 1});
  });
  ASSERT_TRUE(pane.state().price_alert_dialog);
  const PriceAlertDialogState& dialog = *pane.state().price_alert_dialog;
  EXPECT_EQ(dialog.pane_index, 1U);
  EXPECT_DOUBLE_EQ(dialog.price, 21000.5);
  EXPECT_EQ(dialog.price_scale_side, 1U);
  EXPECT_EQ(dialog.condition, PriceAlertCondition::GreaterThan);
  EXPECT_EQ(dialog.frequency, PriceAlertFrequency::EveryTime);
  EXPECT_EQ(dialog.instrument.display_symbol, "MNQ");
  EXPECT_FALSE(pane.state().alert_notice);
  EXPECT_TRUE(pane.chart().engine.events.empty());

  // The local shell has a chart but no market.
  ObservedPane shell(std::nullopt);
  shell.on_chart([](ci::LumetraChartView& chart) { chart.engine.events.push_back(ChartEvent{}); });
  EXPECT_FALSE(shell.state().price_alert_dialog);
  EXPECT_EQ(shell.state().alert_notice, "Select a live market before creating an alert");
}

TEST(ChartViewObserver, SendsEachVisibleRangeOnceAndAgainAfterARefusal) {
  ObservedPane pane;
  // The width the chart's layout gives its time scale.
  pane.state().chart_view->update([](ci::LumetraChartView& chart, ui::EntityContext<ci::LumetraChartView>&) {
    chart.engine.time_scale.set_width(600.0);
  });
  const auto range = pane.chart().engine.visible_time_range();
  ASSERT_TRUE(range);
  pane.on_chart([](ci::LumetraChartView&) {});
  std::vector<mw::ViewportCommand> sent = pane.viewports();
  ASSERT_EQ(sent.size(), 1U);
  // The chart gives seconds as a double; they are scaled and rounded to the nearest nanosecond, so
  // 1.5 becomes 1500000000.
  EXPECT_EQ(sent[0].start_unix_nanos, static_cast<std::int64_t>(std::llround(range->first * 1e9)));
  EXPECT_EQ(sent[0].end_unix_nanos, static_cast<std::int64_t>(std::llround(range->second * 1e9)));
  EXPECT_EQ(sent[0].selection_generation, pane.state().session.selection_generation());
  pane.on_chart([](ci::LumetraChartView&) {});
  EXPECT_TRUE(pane.viewports().empty()) << "the same range goes once";

  // A full channel hands the range back; the next notification sends it.
  std::size_t filled = 0;
  // The filler is of another command kind, which viewports() drops, so draining the full channel
  // cannot be mistaken for a sent range.
  pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context&) {
    while (s.session.send_command(mw::DepthVisibilityCommand{}) == mw::SendResult::Sent)
      ++filled;
  });
  ASSERT_GT(filled, 0U);
  pane.on_chart([](ci::LumetraChartView& chart) { chart.engine.time_scale.set_right_offset(-5.0); });
  // This call also empties the channel, which makes room for the retry below.
  EXPECT_TRUE(pane.viewports().empty());
  const auto moved = viewport_nanos(pane.chart().engine.visible_time_range()->first,
                                    pane.chart().engine.visible_time_range()->second);
  ASSERT_TRUE(moved);
  // Without a real move the retry would prove nothing, as an unchanged range is not sent twice.
  EXPECT_NE(moved->second, sent[0].end_unix_nanos);
  // Nothing changes on the chart here; the range goes out only because the refused send was not
  // remembered as done.
  pane.on_chart([](ci::LumetraChartView&) {});
  sent = pane.viewports();
  ASSERT_EQ(sent.size(), 1U);
  EXPECT_EQ(sent[0].start_unix_nanos, moved->first);
  EXPECT_EQ(sent[0].end_unix_nanos, moved->second);
}

}  // namespace
}  // namespace torvelane::workspace_surface
