/*
 * Feeds a pane the connection reports of its market worker, a code with a text, and checks the
 * connection state, order book and chart status that come out. The outcome depends on the state
 * before the report as well as on its code, so cases are tables that first bring a fresh pane into
 * a known state. Some reports are applied directly and others arrive as worker messages. The rest
 * covers the search started by a readiness text and the line written to stderr when the stream is
 * invalidated.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "surface_fixture.hpp"
#include "test_support/stderr_capture.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;
using terminal_ui::OrderBookConnectivity;

// Looked for anywhere in a report's text, so words around it do no harm but a shortened copy does
// not count.
constexpr std::string_view READY = RITHMIC_READY_FOR_SEARCH;

// Live ends any reconnect, and from Live every report code names its state.
void enter_connection_state(WorkspaceSurface& s, ConnectionState state, WorkspaceSurface::Context& cx) {
  s.apply_connection_status(static_cast<std::uint8_t>(ConnectionState::Live), "", cx);
  // Offline is reported as 0, the other states by their own enum value. The step through Live
  // matters for 0: received during a reconnect it would leave the pane in Reconnecting.
  const std::uint8_t code = state == ConnectionState::Offline ? 0 : static_cast<std::uint8_t>(state);
  s.apply_connection_status(code, "", cx);
  // A failed ASSERT returns from this helper only; the calling test carries on with its remaining
  // steps.
  ASSERT_EQ(s.connection_status(), state);
}

TEST(ConnectionStatus, MapsEachReportOntoThePane) {
  struct Case {
    const char* name;
    ConnectionState from;
    std::uint8_t code;
    // Decides what an offline report does to the chart: with a snapshot it turns Stale, without
    // one its status is left alone.
    bool market_data;
    ConnectionState to;
    // "worker text" where the report's own words are kept, a fixed sentence where the pane puts
    // its own in their place.
    const char* detail;
    OrderBookConnectivity book;
    ChartStatus chart;
  };
  const std::vector<Case> cases{
      {"lost, then connecting", ConnectionState::Offline, 1, true, ConnectionState::Reconnecting,
       "Reconnecting market data", OrderBookConnectivity::Reconnecting, ChartStatus::Reconnecting},
      {"offline during a reconnect", ConnectionState::Reconnecting, 0, true, ConnectionState::Reconnecting,
       "Reconnecting market data", OrderBookConnectivity::Reconnecting, ChartStatus::Reconnecting},
      {"offline with data", ConnectionState::Connecting, 0, true, ConnectionState::Offline,
       "Market data offline", OrderBookConnectivity::Offline, ChartStatus::Stale},
      {"offline without data", ConnectionState::Connecting, 0, false, ConnectionState::Offline,
       "Market data offline", OrderBookConnectivity::Offline, ChartStatus::Loading},
      {"authenticating", ConnectionState::Connecting, 2, true, ConnectionState::Authenticating, "worker text",
       OrderBookConnectivity::Reconnecting, ChartStatus::Loading},
      {"live keeps the chart status", ConnectionState::Reconnecting, 3, true, ConnectionState::Live,
       "worker text", OrderBookConnectivity::Online, ChartStatus::Loading},
      {"connecting after stopped", ConnectionState::Stopped, 1, true, ConnectionState::Connecting,
       "worker text", OrderBookConnectivity::Reconnecting, ChartStatus::Loading},
      {"stopped without data", ConnectionState::Live, 5, false, ConnectionState::Stopped, "worker text",
       OrderBookConnectivity::Online, ChartStatus::Unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pane pane(rithmic_market());
    if (c.market_data)
      pane.deliver(snapshot(10));
    pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      enter_connection_state(s, c.from, cx);
      // Set after the starting state is reached, because getting there may itself change the
      // chart. "before" then marks a chart the report under test did not touch.
      s.apply_chart_status(ChartStatus::Loading, "before", cx);
      s.apply_connection_status(c.code, "worker text", cx);
    });
    const WorkspaceSurface& s = pane.state();
    EXPECT_EQ(s.connection_status(), c.to);
    EXPECT_EQ(s.connection_status_detail(), c.detail);
    EXPECT_EQ(s.order_book_view.read().connectivity(), c.book);
    EXPECT_EQ(s.chart_status(), c.chart);
    // The chart takes the worker's words even where the connection replaces them: "lost, then
    // connecting" ends with "Reconnecting market data" on the connection and "worker text" on the
    // chart. A chart still Loading keeps "before".
    EXPECT_EQ(s.chart_detail(), c.chart == ChartStatus::Loading ? "before" : "worker text");
  }
}

TEST(ConnectionStatus, StoppedMakesTheOrderBookUnavailable) {
  Pane pane(rithmic_market());
  pane.deliver(phase(5, "Rithmic market worker stopped"));
  EXPECT_TRUE(pane.state().order_book_view.read().unavailable());
  EXPECT_EQ(pane.state().chart_detail(), "Rithmic market worker stopped");
}

TEST(ConnectionStatus, TheRoundTripTimeLastsOnlyWhileLive) {
  Pane pane(rithmic_market());
  pane.deliver(phase(3, "Rithmic history and realtime are current", 4'200'000));
  EXPECT_EQ(pane.state().round_trip_time, 4'200'000U);
  // This report brings a time of its own, 5'000'000, yet none is kept: the value is dropped
  // because the state is no longer Live.
  pane.deliver(phase(4, "Rithmic realtime is recovering", 5'000'000));
  EXPECT_FALSE(pane.state().round_trip_time.has_value());
}

TEST(ConnectionStatus, TheTestSessionsReadinessStartsOneMnqSearch) {
  struct Case {
    const char* name;
    // The readiness report is the same in each row; starting from Offline makes it part of a
    // reconnect, which must not start the search.
    ConnectionState from;
    std::string text;
    bool searches;
  };
  const std::vector<Case> cases{
      {"exact text", ConnectionState::Connecting, std::string(READY), true},
      {"text inside a longer one", ConnectionState::Connecting, "note: " + std::string(READY) + ".", true},
      {"a 50-byte prefix", ConnectionState::Connecting, std::string(READY.substr(0, 50)), false},
      {"during a reconnect", ConnectionState::Offline, std::string(READY), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pane pane(rithmic_market());
    // The initial empty search has been answered, so the next one goes out.
    pane.deliver(search_results("rithmic", 1, {}));
    pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      enter_connection_state(s, c.from, cx);
      s.apply_connection_status(2, c.text, cx);
    });
    // Reading takes the search off the queue, so the last check of the loop can only see a second
    // one.
    auto sent = pane.sent_search();
    EXPECT_EQ(sent.has_value(), c.searches);
    EXPECT_EQ(pane.state().initial_search_started, c.searches);
    if (!sent)
      continue;
    EXPECT_EQ(sent->request.query, "MNQ");
    EXPECT_EQ(sent->request.provider, "rithmic");
    EXPECT_EQ(sent->request.limit, 256U);
    EXPECT_EQ(pane.state().connection_status_detail(), c.text);
    // Readiness again (after a reconnect and its answers) starts nothing.
    pane.deliver(search_results("rithmic", sent->request.request_id, {}));
    pane.deliver(phase(2, c.text));
    EXPECT_FALSE(pane.sent_search().has_value());
  }
}

TEST(ChartStatus, StaleAndReconnectingAskForOneSnapshotAndWriteOneLine) {
  struct Case {
    ChartStatus status;
    bool invalidates;
  };
  for (const Case c : {Case{ChartStatus::Stale, true}, Case{ChartStatus::Reconnecting, true},
                       Case{ChartStatus::Ready, false}, Case{ChartStatus::Unavailable, false}}) {
    SCOPED_TRACE(static_cast<int>(c.status));
    Pane pane(rithmic_market());
    pane.deliver(snapshot(10));
    // Capturing starts after the snapshot, so output from setup cannot end up in the compared
    // text.
    test_support::StderrCapture capture;
    pane.act([&](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
      s.apply_chart_status(c.status, "why", cx);
    });
    const std::string err = capture.take();
    // The whole output is compared, so a repeated line fails as well as a missing one, and the
    // other statuses must write nothing.
    EXPECT_EQ(err, c.invalidates ? "market worker invalidated the stream: why\n" : "");
    // The flag on the chart stands for the snapshot request and must be raised exactly where the
    // line is written.
    EXPECT_EQ(pane.chart().market_data_status().recovery_pending, c.invalidates);
    EXPECT_EQ(pane.state().chart_status(), c.status);
    EXPECT_EQ(pane.state().chart_detail(), "why");
  }
  // Without a chart the line is still written.
  Pane pane(rithmic_market());
  test_support::StderrCapture capture;
  pane.act([](WorkspaceSurface& s, WorkspaceSurface::Context& cx) {
    s.apply_chart_status(ChartStatus::Stale, "gap", cx);
  });
  EXPECT_EQ(capture.take(), "market worker invalidated the stream: gap\n");
}

}  // namespace
}  // namespace torvelane::workspace_surface
