/*
 * Runs the create, remove and choice commands on a real workspace surface and compares what each
 * leaves behind: the alert list, the chart's lines, the request to persist, the notice, the dialog
 * and the snapshot sent to the session. The pane helpers first put the surface into a known state
 * and clear the traces of doing so, so that whatever a test then reads comes from the command. Ids
 * and times come from injected sources where a test needs exact values. The later tests reach the
 * same commands through the dialog's listeners, once by a click in a drawn frame, and the last one
 * checks the time conversion alone.
 */
#include "workspace_surface/price_alert_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>

#include "view_support.hpp"
#include "workspace_surface/market_workspace_view.hpp"
#include "workspace_surface/persisted_forms.hpp"
#include "workspace_surface/price_alert_lines.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;
using workspace_persistence::WorkspacePriceAlertState;

// The price is an integer in the instrument's smallest decimal: 2100050 at two decimals is
// 21,000.50. Condition, frequency and status keep their defaults.
WorkspacePriceAlertState alert_of(std::string id, std::string_view symbol = "MNQ") {
  WorkspacePriceAlertState a;
  a.id = std::move(id);
  a.instrument = stored(symbol);
  a.price = 2100050;
  return a;
}

// A random source that yields `byte` in every position and counts its draws.
struct RepeatingRandom {
  std::uint8_t byte = 0xAB;
  int draws = 0;
  AlertRandomSource source() {
    // Captures this object, so the RepeatingRandom must outlive every source made from it and stay
    // where it is. Copies of a source add to the same count.
    return [this](std::span<std::uint8_t, ALERT_ID_RANDOM_BYTES> out) {
      ++draws;
      std::fill(out.begin(), out.end(), byte);
      return true;
    };
  }
};

// Takes the random object by reference because the source points back to it, while the time is
// copied into the clock.
PriceAlertSources fixed_sources(RepeatingRandom& random, std::timespec now = {1'700'000'000, 5}) {
  return {random.source(), [now] { return now; }};
}

// A live MNQ pane at two decimals, its chart showing bars.
struct AlertPane : Pane {
  AlertPane() : Pane(rithmic_market()) { deliver(snapshot(5)); }

  // Replaces whatever dialog is open. The side, condition and frequency are stored as the codes 1,
  // 2 and 1, which the create test reads back from the new record. A scale other than 2 affects
  // the dialog's copy of the instrument and not the market itself.
  void open_dialog(double price, std::uint64_t pane_index = 0, std::uint32_t scale = 2) {
    act([&](WorkspaceSurface& s, WorkspaceSurface::Context&) {
      PriceAlertDialogState dialog;
      dialog.instrument = persisted_instrument(*s.market);
      dialog.instrument.price_scale = scale;
      dialog.price = price;
      dialog.pane_index = pane_index;
      dialog.price_scale_side = 1;
      dialog.condition = PriceAlertCondition::CrossingDown;
      dialog.frequency = PriceAlertFrequency::EveryTime;
      s.price_alert_dialog = std::move(dialog);
      s.persist_requested = false;
    });
  }
  // Writes the list directly instead of going through a command, so the chart's lines have to be
  // installed by hand for the two to agree.
  void set_alerts(std::vector<WorkspacePriceAlertState> alerts) {
    act([&](WorkspaceSurface& s, WorkspaceSurface::Context&) {
      s.edit_price_alerts() = std::move(alerts);
      install_chart_alert_indicators(s.chart_view, s.price_alerts(), s.market);
      // Cleared last, so that a later true can be put down to the command under test.
      s.persist_requested = false;
      s.alert_notice.reset();
    });
    (void)worker->cells->take_alert_snapshot();
  }
  void create(const PriceAlertSources& sources) {
    act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.create_price_alert(cx, sources); });
  }
  void remove(const std::string& id) {
    act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.remove_price_alert(id, cx); });
  }
  // Counts lines in the chart's engine, which are fewer than the alerts when some belong to
  // another market.
  std::size_t chart_lines() const { return chart().engine.price_alerts.size(); }
  std::string notice() const { return state().alert_notice.value_or(""); }
};

TEST(PriceAlertCommands, CreateSendsTheWholeSetThenCommitsTheRecord) {
  AlertPane pane;
  pane.set_alerts({alert_of("es-1", "ES"), alert_of("mnq-1")});
  // Two alerts but one line: the ES alert stays in the pane's list and is not drawn on the MNQ
  // chart.
  ASSERT_EQ(pane.chart_lines(), 1U);
  pane.open_dialog(1.2345, 3);
  // A byte below 0x10 shows that each one is written as two digits: 0x0F becomes "0f", and sixteen
  // of them make the 32 characters expected below.
  RepeatingRandom random{0x0F};
  pane.create(fixed_sources(random));

  const auto& alerts = pane.state().price_alerts();
  ASSERT_EQ(alerts.size(), 3U);
  const WorkspacePriceAlertState& made = alerts.back();
  EXPECT_EQ(made.id, "0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f");
  // 1.2345 at two decimals is 123.45 hundredths, which rounds to 123.
  EXPECT_EQ(made.price, 123);
  EXPECT_EQ(made.pane_index, 3U);
  EXPECT_EQ(made.price_scale_side, 1U);
  EXPECT_EQ(made.condition, 2);
  EXPECT_EQ(made.frequency, 1);
  EXPECT_EQ(made.status, 0);
  // 1,700,000,000 seconds times 10^9, plus the 5 nanoseconds of the fixed clock.
  EXPECT_EQ(made.created_at_unix_nanos, 1'700'000'000'000'000'005);
  ASSERT_TRUE(made.instrument);
  EXPECT_EQ(made.instrument->display_symbol, "MNQ");
  EXPECT_FALSE(pane.state().price_alert_dialog);
  EXPECT_FALSE(pane.state().alert_notice);
  EXPECT_TRUE(pane.state().persist_requested);
  EXPECT_EQ(pane.chart_lines(), 2U);
  // The session got all three, not only the new one.
  const auto sent = pane.worker->cells->take_alert_snapshot();
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->size(), 3U);
}

// Each case spoils one input and leaves the others acceptable, so the notice names the check that
// refused. Nothing may have changed afterwards, because the list, the lines and the session must
// keep telling the same story.
TEST(PriceAlertCommands, RefusedCreatesKeepListLinesAndPersistence) {
  AlertPane pane;
  // Times 100 this is 2^63, one more than a signed 64-bit integer can hold.
  const double huge = std::ldexp(1.0, 63) / 100.0;
  struct Case {
    std::string_view name;
    std::size_t existing;
    double price;
    std::uint32_t scale;
    std::uint64_t pane_index;
    // Left empty where randomness is not the point; the loop then uses a source whose id is free.
    std::function<bool(std::span<std::uint8_t, ALERT_ID_RANDOM_BYTES>)> random;
    std::string expected;
  };
  RepeatingRandom repeating{0xAB};
  const Case cases[] = {
      {"33rd alert, the others of another market", 32, 1.0, 2, 0, {}, "A chart supports at most 32 alerts"},
      {"not a number", 1, std::nan(""), 2, 0, {}, "The selected alert price is invalid"},
      {"infinite",
       1,
       std::numeric_limits<double>::infinity(),
       2,
       0,
       {},
       "The selected alert price is invalid"},
      {"scale 19", 1, 1.0, 19, 0, {}, "The selected alert price is invalid"},
      {"mantissa reaching 2^63", 1, huge, 2, 0, {}, "The selected alert price is invalid"},
      {"random source fails", 1, 1.0, 2, 0, [](auto) { return false; }, "system CSPRNG is unavailable"},
      {"random source repeats an existing id", 1, 1.0, 2, 0, repeating.source(),
       "a unique alert identity could not be allocated"},
      {"pane index 2^32", 1, 1.0, 2, std::uint64_t{1} << 32U, {}, "The selected chart pane is invalid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<WorkspacePriceAlertState> base;
    // The repeating source's only text is the existing alert's id.
    base.push_back(alert_of("abababababababababababababababab"));
    // Starts at 1 because the MNQ alert above is already counted: 32 existing alerts are that one
    // and 31 of ES.
    for (std::size_t i = 1; i < c.existing; ++i)
      base.push_back(alert_of("es-" + std::to_string(i), "ES"));
    pane.set_alerts(base);
    // Read after the alerts are installed; it is the one MNQ line in each case, since the rest are
    // ES.
    const std::size_t lines = pane.chart_lines();
    pane.open_dialog(c.price, c.pane_index, c.scale);
    // Gives an id of repeated "11", which no alert in the base has, so an id clash cannot hide the
    // refusal a case is about.
    RepeatingRandom unique{0x11};
    pane.create({c.random ? c.random : unique.source(), system_alert_clock});
    EXPECT_EQ(pane.notice(), c.expected);
    EXPECT_EQ(pane.state().price_alerts(), base);
    EXPECT_EQ(pane.chart_lines(), lines);
    EXPECT_FALSE(pane.state().persist_requested);
    EXPECT_TRUE(pane.state().price_alert_dialog);
    // The send must come after every check: a refused set that had already reached the session
    // would leave it watching an alert the list lacks.
    EXPECT_FALSE(pane.worker->cells->take_alert_snapshot());
  }
  // One case alone uses this source, so the count is that of a single create: it draws again after
  // each clash and gives up at the limit.
  EXPECT_EQ(repeating.draws, ALERT_ID_ATTEMPTS);

  // With the dialog closed, and with a session that no longer takes sends.
  pane.set_alerts({alert_of("mnq-1")});
  // The last case left its dialog open and set_alerts does not touch it, so it has to be closed
  // here.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) { s.close_price_alert_dialog(cx); });
  RepeatingRandom random;
  pane.create(fixed_sources(random));
  EXPECT_EQ(pane.notice(), "Select a live market before creating an alert");
  pane.open_dialog(1.0);
  // The price and the id are acceptable this time, which leaves the send as the step that fails.
  // The session stays inactive for the rest of the test, so this part comes last.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.session.deactivate(); });
  // Counted after the setup, whose own updates may notify as well. The refusal has to notify, or
  // the notice would not be drawn.
  const int before = pane.notifies;
  pane.create(fixed_sources(random));
  EXPECT_EQ(pane.notice(), "Market data is unavailable; alert was not created");
  EXPECT_GT(pane.notifies, before);
  EXPECT_EQ(pane.state().price_alerts().size(), 1U);
  EXPECT_EQ(pane.chart_lines(), 1U);
  EXPECT_FALSE(pane.state().persist_requested);
  EXPECT_TRUE(pane.state().price_alert_dialog);
}

TEST(PriceAlertCommands, RemoveDropsEveryCopyOfTheIdOnlyWhenTheSessionTookTheRest) {
  AlertPane pane;
  // The two copies stand on either side of the alert to keep, so erasing just the first match, or
  // a single run, would show.
  pane.set_alerts({alert_of("dup"), alert_of("keep"), alert_of("dup")});
  pane.open_dialog(1.0);

  int before = pane.notifies;
  // An unknown id is no change at all: nothing is sent and nobody is notified.
  pane.remove("absent");
  EXPECT_EQ(pane.notifies, before);
  EXPECT_EQ(pane.state().price_alerts().size(), 3U);
  EXPECT_FALSE(pane.worker->cells->take_alert_snapshot());

  pane.remove("dup");
  ASSERT_EQ(pane.state().price_alerts().size(), 1U);
  EXPECT_EQ(pane.state().price_alerts()[0].id, "keep");
  EXPECT_EQ(pane.chart_lines(), 1U);
  EXPECT_TRUE(pane.state().persist_requested);
  EXPECT_TRUE(pane.state().price_alert_dialog) << "a remove leaves the dialog open";
  const auto sent = pane.worker->cells->take_alert_snapshot();
  ASSERT_TRUE(sent);
  // The session is given the whole remaining set, here one alert, and not the id that went.
  EXPECT_EQ(sent->size(), 1U);

  // Also clears the request to persist left by the successful remove, so the last check speaks for
  // the failed one.
  pane.set_alerts({alert_of("a"), alert_of("b")});
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.session.deactivate(); });
  pane.remove("a");
  EXPECT_EQ(pane.notice(), "Market data is unavailable; alert was not removed");
  EXPECT_EQ(pane.state().price_alerts().size(), 2U);
  EXPECT_EQ(pane.chart_lines(), 2U);
  EXPECT_FALSE(pane.state().persist_requested);
}

TEST(PriceAlertCommands, ChoicesAndCloseActOnTheOpenDialogAndDropTheNotice) {
  AlertPane pane;
  const ui::WeakEntity<WorkspaceSurface> weak = pane.surface.downgrade();
  // Built from a weak handle and called outside act(), as the window would call them: each
  // listener gets to the surface by itself.
  const PriceAlertDialogListeners listeners = price_alert_dialog_listeners(weak);
  ui::UiWindow& window = *pane.h.window;

  // Closed: a choice changes nothing.
  listeners.select_condition(PriceAlertCondition::LessThan, window);
  EXPECT_FALSE(pane.state().price_alert_dialog);

  pane.open_dialog(1.0);
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.alert_notice = "old"; });
  listeners.select_condition(PriceAlertCondition::LessThan, window);
  EXPECT_EQ(pane.state().price_alert_dialog->condition, PriceAlertCondition::LessThan);
  EXPECT_FALSE(pane.state().alert_notice);
  // The choice before has already dropped the notice, so a new one is needed to see this choice
  // drop it too.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.alert_notice = "old"; });
  listeners.select_frequency(PriceAlertFrequency::OnlyOnce, window);
  EXPECT_EQ(pane.state().price_alert_dialog->frequency, PriceAlertFrequency::OnlyOnce);
  EXPECT_FALSE(pane.state().alert_notice);

  listeners.create(window);
  EXPECT_EQ(pane.state().price_alerts().size(), 1U);
  const std::string id = pane.state().price_alerts()[0].id;
  EXPECT_EQ(id.size(), 32U);
  // No fixed source can be passed through a listener, so the id's form is checked instead of its
  // value: digits and lower-case a to f.
  EXPECT_TRUE(std::all_of(id.begin(), id.end(), [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
  // The create closed the dialog, so another is opened for the close to act on.
  pane.open_dialog(2.0);
  listeners.close(window);
  EXPECT_FALSE(pane.state().price_alert_dialog);
  // Removing needs no open dialog; the id is enough.
  listeners.remove(id, window);
  EXPECT_TRUE(pane.state().price_alerts().empty());
}

TEST(PriceAlertCommands, ListenersOfAGoneSurfaceDoNothing) {
  // Declared outside the block so that the listeners outlive the pane they were made for.
  PriceAlertDialogListeners listeners;
  {
    AlertPane pane;
    listeners = price_alert_dialog_listeners(pane.surface.downgrade());
    // These handles are let go before the calls, so that the weak one finds no surface. The window
    // must still be there, as each listener takes it as an argument. The test passes if the calls
    // simply return.
    pane.worker.reset();
    pane.counting = {};
    pane.surface = {};
    listeners.create(*pane.h.window);
    listeners.close(*pane.h.window);
    listeners.remove("x", *pane.h.window);
  }
}

// From the chart's alert request to a click on Create in the drawn dialog,
// with a session that no longer takes sends: the dialog stays with the
// refusal, and the screenshot shows it.
TEST(PriceAlertCommands, ARefusedCreateClickedInTheDialogKeepsItOpenWithTheRefusal) {
  ViewPane pane(rithmic_market(), {720, 640});
  pane.deliver(snapshot(60));
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.apply_connection_status(static_cast<std::uint8_t>(ConnectionState::Live), "", cx);
    s.apply_chart_status(ChartStatus::Ready, s.chart_detail(), cx);
  });
  pane.state().chart_view->update(
      [](ci::LumetraChartView& chart, ui::EntityContext<ci::LumetraChartView>& cx) {
        // The event is queued before the notification, so that whoever reacts to it finds the
        // event there. Its price, 21004.25, is the one the dialog's header shows at the end.
        chart.engine.events.push_back({0, 21004.25, 1, 0, 0, 0});
        cx.notify();
      });
  ASSERT_TRUE(pane.state().price_alert_dialog);
  const terminal_ui::DesktopTheme theme = terminal_ui::DesktopTheme::make(terminal_ui::ThemeMode::Dark);
  // Builds the workspace and, if one is open, the dialog from the surface's present state. It has
  // to be called again after a change, as the tree of an earlier frame does not follow the state.
  const auto draw = [&] {
    pane.show([&](ui::UiWindow&) {
      ui::Div element = ui::div();
      element.size(ui::percent(100), ui::percent(100)).style([](ui::Style& s) {
        s.position = ui::Position::Relative;
      });
      element.child(render_market_workspace(market_workspace_args(pane.surface, theme, 1)));
      const WorkspaceSurface& s = pane.state();
      if (s.price_alert_dialog)
        element.child(render_price_alert_dialog(*s.price_alert_dialog, s.price_alerts(), s.alert_notice,
                                                theme,
                                                price_alert_dialog_listeners(pane.surface.downgrade())));
      return ui::into_element(std::move(element));
    });
  };
  draw();
  // Comes after the first draw, so the click lands on a Create button drawn while the session
  // still took sends.
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.session.deactivate(); });
  const ui::Div* create = find(pane.root(), "price_alert_create");
  ASSERT_NE(create, nullptr);
  const ui::Bounds b = create->bounds();
  pane.h.click({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
  // The notice is in the surface's state after the click, but the texts read below are those of
  // the drawn tree.
  draw();
  EXPECT_EQ(pane.state().alert_notice, "Market data is unavailable; alert was not created");
  EXPECT_TRUE(pane.state().price_alerts().empty());
  EXPECT_TRUE(contains(texts(pane.root()), "Market data is unavailable; alert was not created"));
  EXPECT_TRUE(contains(texts(pane.root()), "MNQ at 21,004.25"));
  pane.screenshot("price_alert_create_refused");
}

// The largest time that fits is 9,223,372,036 s and 854,775,807 ns, exactly the maximum; one
// nanosecond more, or the next full second, gives the maximum again instead of wrapping. A time
// before the epoch also gives the maximum: -1 s and 999,999,999 ns is -1 ns, yet it does not come
// out negative.
TEST(PriceAlertCommands, CreationTimeSaturates) {
  constexpr std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
  struct Case {
    std::timespec now;
    std::int64_t expected;
  };
  const Case cases[] = {
      {{0, 0}, 0},
      {{1, 5}, 1'000'000'005},
      {{-1, 999'999'999}, MAX},
      {{9'223'372'036, 854'775'807}, MAX},
      {{9'223'372'036, 854'775'808}, MAX},
      {{9'223'372'037, 0}, MAX},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now.tv_sec);
    EXPECT_EQ(alert_creation_nanos(c.now), c.expected);
  }
}

}  // namespace
}  // namespace torvelane::workspace_surface
