/*
 * Pins the text form of a saved workspace, reached by three routes: a state in memory, its encoded
 * bytes and a file on disk. The tests start from one two-tab fixture, and its full expected text
 * is checked through bytes and through a file, so fixture and text must change together. Narrower
 * tests take a fresh copy of the fixture, alter one part of its first tab and look only at the
 * line or field that part feeds. Failures are checked by their display text, and for files by
 * their kind as well.
 */
#include "workspace_persistence/workspace_summary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"

namespace torvelane::workspace_persistence {
namespace {

using platform_runtime::testing::TempDir;
using platform_runtime::testing::write_file;

// The scale of 8 decides how the fixture's alert price reads: the last eight digits of the
// mantissa become decimals.
InstallProviderInstrument summary_instrument() {
  InstallProviderInstrument instrument;
  instrument.provider = "hyperliquid";
  instrument.instrument_id = "hyperliquid:perp:BTC";
  instrument.display_symbol = "BTC-PERP";
  instrument.price_scale = 8;
  return instrument;
}

// The given seconds reach the text as the pane's cadence, so 300 reads cadence_seconds=300 unless
// a caller changes the series afterwards.
WorkspacePaneState summary_pane(std::uint64_t id, std::uint32_t seconds) {
  WorkspacePaneState pane;
  pane.pane_id = id;
  pane.instrument = summary_instrument();
  pane.series = SeriesKey{"hyperliquid", "hyperliquid:perp:BTC", seconds, 1, "hyperliquid-public", 1};
  pane.size_basis_points = 5000;
  return pane;
}

WorkspaceLayoutState layout_leaf(std::uint64_t pane_id) {
  WorkspaceLayoutState node;
  node.pane_id = pane_id;
  return node;
}

// The children are taken by value and moved into their subtrees, so nested calls build a whole
// tree in one expression. The ratio is in basis points: 6000 is 60 percent.
WorkspaceLayoutState layout_split(std::int32_t axis, std::uint32_t ratio, WorkspaceLayoutState first,
                                  WorkspaceLayoutState second) {
  WorkspaceLayoutState node;
  node.split_axis = axis;
  node.ratio_basis_points = ratio;
  node.first = LayoutSubtree(std::move(first));
  node.second = LayoutSubtree(std::move(second));
  return node;
}

// Two tabs: the first split in two, one pane with a chart that has
// indicators, drawings of two kinds and an alert; the second active.
WorkspaceState two_tab_state() {
  WorkspaceChartState chart;
  chart.chart_type = "bars";
  // The flag is visibility: a shown indicator prints its bare kind, a hidden one gains a suffix,
  // giving sma,rsi:hidden.
  chart.indicators = {{"sma", true}, {"rsi", false}};
  // The repeated kind is deliberate. Kinds are listed once per element in stored order, not
  // merged, so this reads trend_line,text,trend_line beside a count of 3.
  chart.lumetra_state_json = R"([{"id":1,"kind":"trend_line","pane_index":0,"points":[]},)"
                             R"({"id":2,"kind":"text","pane_index":0,"points":[]},)"
                             R"({"id":3,"kind":"trend_line","pane_index":0,"points":[]}])";
  chart.price_axis = WorkspacePriceAxisState{3, 1, true, 2};
  // Only the number of locked ids is printed, so this one id gives locked_drawings=1 and the id
  // itself does not show.
  chart.locked_drawing_ids = {2};
  WorkspacePriceAlertState alert;
  alert.id = "alert one";
  alert.instrument = summary_instrument();
  // At scale 8 this is 6500050000000 / 10^8, printed as 65000.50000000 with its trailing zeros
  // kept.
  alert.price = 6'500'050'000'000;
  alert.condition = 1;
  alert.frequency = 1;
  chart.price_alerts.push_back(alert);

  WorkspaceTabState first;
  first.workspace_id = 7;
  first.label = "Workspace 1";
  first.panes.push_back(summary_pane(11, 300));
  // back() is the pane just pushed, so the chart and viewport must be set before pane 12 is added
  // or they would land on that one.
  first.panes.back().chart = chart;
  first.panes.back().viewport_start_unix_nanos = -5;
  first.panes.back().viewport_end_unix_nanos = 9;
  first.panes.push_back(summary_pane(12, 60));
  // Stored as an id but printed as a position: pane 12 is the second of its tab, hence
  // active_pane=1.
  first.active_pane_id = 12;
  first.layout = layout_split(0, 6000, layout_leaf(11), layout_leaf(12));

  WorkspaceTabState second;
  second.workspace_id = 8;
  second.label = "Orders";
  second.panes.push_back(summary_pane(21, 86400));
  // The series key still names a provider and an instrument, yet the pane's provider, symbol and
  // instrument_id must print empty: they come from the instrument alone.
  second.panes.back().instrument.reset();
  // Code 4 counts weeks, so the pane reads cadence_weeks=1 and the 86400 seconds passed above no
  // longer show.
  second.panes.back().series->cadence = 4;
  second.panes.back().series->cadence_value = 1;
  // No pane of this tab has id 99, which covers an active id that matches nothing and prints
  // active_pane=none.
  second.active_pane_id = 99;
  second.layout = layout_leaf(21);

  WorkspaceState state;
  state.provider = "hyperliquid";
  state.market = "BTC-PERP";
  state.interval_seconds = 60;
  // The comma inside the second symbol must come out as %2C, or the list would read as three
  // entries.
  state.watchlist = {"BTC-PERP", "ETH,PERP"};
  state.workspace_revision = 4;
  state.schema_revision = 1;
  state.layout_generation = 2;
  state.active_workspace_id = 8;
  state.workspace_tabs = {first, second};
  return state;
}

constexpr std::string_view TWO_TAB_SUMMARY =
    "provider hyperliquid\n"
    "market BTC-PERP\n"
    "interval_seconds 60\n"
    "watchlist BTC-PERP,ETH%2CPERP\n"
    "workspace_revision 4\n"
    "schema_revision 1\n"
    "layout_generation 2\n"
    "tabs 2\n"
    "active_workspace_id 8\n"
    "active_tab 1\n"
    "tab 0 workspace_id=7 label=Workspace%201 panes=2 active_pane=1 split_axis=0\n"
    "pane 0.0 pane_id=11 kind=0 provider=hyperliquid symbol=BTC-PERP instrument_id=hyperliquid:perp:BTC"
    " cadence_seconds=300 size_basis_points=5000 viewport=-5..9 chart_type=bars indicators=sma,rsi:hidden"
    " drawings=3 drawing_kinds=trend_line,text,trend_line locked_drawings=1 crosshair_mode=0"
    " price_axis=flags:3,mode:1,side:left,precision:2 alerts=1\n"
    "alert 0.0.0 id=alert%20one symbol=BTC-PERP price=65000.50000000 condition=1 frequency=1 status=0\n"
    "pane 0.1 pane_id=12 kind=0 provider=hyperliquid symbol=BTC-PERP instrument_id=hyperliquid:perp:BTC"
    " cadence_seconds=60 size_basis_points=5000 viewport=none chart=none\n"
    "layout 0 split(0,6000,11,12)\n"
    "tab 1 workspace_id=8 label=Orders panes=1 active_pane=none split_axis=0\n"
    "pane 1.0 pane_id=21 kind=0 provider= symbol= instrument_id= cadence_weeks=1 size_basis_points=5000"
    " viewport=none chart=none\n"
    "layout 1 21\n";

// The span only borrows the bytes, so the vector must outlive its use. A temporary passed within a
// call's argument lasts until that full expression ends.
std::span<const std::uint8_t> byte_span(const std::vector<std::uint8_t>& bytes) {
  return {bytes.data(), bytes.size()};
}

TEST(WorkspaceSummaryTest, SummarisesEncodedTabsPanesChartsAlertsAndLayouts) {
  const std::vector<std::uint8_t> bytes = encode_workspace_state(two_tab_state());
  auto summary = summarize_workspace_bytes(byte_span(bytes));
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary.value(), TWO_TAB_SUMMARY);
}

TEST(WorkspaceSummaryTest, TruncatedBytesGiveTheDecodeErrorText) {
  std::vector<std::uint8_t> bytes = encode_workspace_state(two_tab_state());
  // Dropping the tail leaves the last tab's length prefix promising more bytes than remain, so
  // decoding runs out inside workspace_tabs, the field the error names.
  bytes.resize(bytes.size() - 3);
  auto summary = summarize_workspace_bytes(byte_span(bytes));
  ASSERT_FALSE(summary);
  EXPECT_EQ(summary.error().display(),
            "failed to decode Protobuf message: WorkspaceState.workspace_tabs: buffer underflow");
}

// The field of one pane's line that the case is about, found by its key.
std::string pane_field(const WorkspaceState& state, std::string_view key) {
  const std::string summary = format_workspace_summary(state);
  const std::size_t line = summary.find("\npane 0.0 ");
  // The space before the key and the equals sign after it keep the match exact: "drawings" finds
  // neither locked_drawings= nor drawing_kinds=.
  const std::size_t start = summary.find(std::string(" ") + std::string(key) + "=", line);
  if (line == std::string::npos || start == std::string::npos)
    return "missing";
  // start is on the space before the key, so the scan begins one past it and stops at the next
  // space or newline. From " drawings=3 " the result is "drawings=3".
  const std::size_t end = summary.find_first_of(" \n", start + 1);
  return summary.substr(start + 1, end - start - 1);
}

TEST(WorkspaceSummaryTest, DrawingsAreCountedAsTheChartReadsThem) {
  struct Case {
    std::string_view name;
    std::string_view json;
    std::string_view drawings;
    std::string_view kinds;
  };
  // Invalid text is told apart from an empty list by the count, since the kinds are empty in both.
  // Elements lacking a text kind still count and hold their place as "?", and a comma within a
  // kind is encoded so that it does not look like two kinds.
  constexpr Case CASES[] = {
      {"no saved text", "", "drawings=0", "drawing_kinds="},
      {"empty array", "[]", "drawings=0", "drawing_kinds="},
      {"an object, not an array", R"({"kind":"text"})", "drawings=invalid", "drawing_kinds="},
      {"not JSON", "[{", "drawings=invalid", "drawing_kinds="},
      {"repeated key keeps the last", R"([{"kind":"text","kind":"brush"}])", "drawings=1",
       "drawing_kinds=brush"},
      {"elements without a kind text", R"([7,{"kind":3},{"kind":"a b,c"}])", "drawings=3",
       "drawing_kinds=?,?,a%20b%2Cc"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.name);
    WorkspaceState state = two_tab_state();
    state.workspace_tabs[0].panes[0].chart->lumetra_state_json = std::string(c.json);
    EXPECT_EQ(pane_field(state, "drawings"), c.drawings);
    EXPECT_EQ(pane_field(state, "drawing_kinds"), c.kinds);
  }
}

TEST(WorkspaceSummaryTest, CadencesAndAlertPricesKeepTheirStoredMeaning) {
  struct CadenceCase {
    std::int32_t code;
    std::uint32_t value;
    std::string_view field;
  };
  // The code picks the unit and the value is never converted: 259200 seconds stays seconds though
  // it is three whole days. An unknown code such as -3 appears in the key itself.
  constexpr CadenceCase CADENCES[] = {
      {1, 259200, "cadence_seconds=259200"},
      {2, 100, "cadence_ticks=100"},
      {5, 1, "cadence_months=1"},
      {-3, 2, "cadence_-3=2"},
  };
  for (const CadenceCase& c : CADENCES) {
    SCOPED_TRACE(c.field);
    WorkspaceState state = two_tab_state();
    state.workspace_tabs[0].panes[0].series->cadence = c.code;
    state.workspace_tabs[0].panes[0].series->cadence_value = c.value;
    // The lookup key is cut from the expected field, "cadence_ticks" from "cadence_ticks=100", so
    // the unit's name is checked along with the number.
    EXPECT_EQ(pane_field(state, std::string(c.field.substr(0, c.field.find('=')))), c.field);
  }
  WorkspaceState no_series = two_tab_state();
  no_series.workspace_tabs[0].panes[0].series.reset();
  EXPECT_EQ(pane_field(no_series, "cadence"), "cadence=none");

  struct PriceCase {
    std::int64_t mantissa;
    std::optional<std::uint32_t> scale;
    std::string_view line_end;
  };
  // The lowest value has no positive counterpart in 64 signed bits, so it catches formatting that
  // simply negates. Scale 18 still places a point after the first digit, while 19 is expected to
  // give the bare mantissa.
  constexpr std::int64_t LOWEST = std::numeric_limits<std::int64_t>::min();
  const PriceCase PRICES[] = {
      {-5, 2, "price=-0.05"},
      {120, 2, "price=1.20"},
      {LOWEST, 18, "price=-9.223372036854775808"},
      {LOWEST, 19, "price=-9223372036854775808"},
      {42, 0, "price=42"},
      {42, std::nullopt, "price=42"},
  };
  for (const PriceCase& c : PRICES) {
    SCOPED_TRACE(c.line_end);
    WorkspaceState state = two_tab_state();
    WorkspacePriceAlertState& alert = state.workspace_tabs[0].panes[0].chart->price_alerts[0];
    alert.price = c.mantissa;
    // Without a scale the whole instrument is removed, which must print the mantissa unscaled,
    // just as scale 0 does.
    if (c.scale)
      alert.instrument->price_scale = *c.scale;
    else
      alert.instrument.reset();
    const std::string summary = format_workspace_summary(state);
    // Matching on into the next key pins the end of the price; "price=42" alone would also accept
    // 42.00.
    EXPECT_NE(summary.find(std::string(c.line_end) + " condition="), std::string::npos) << summary;
  }
}

TEST(WorkspaceSummaryTest, LayoutShowsNestedSplitsAndMissingParts) {
  struct Case {
    std::string_view name;
    std::optional<WorkspaceLayoutState> layout;
    std::string_view line;
  };
  // Only the second child is set, so the first must print as "-" and keep its place ahead of pane
  // 4.
  WorkspaceLayoutState one_child;
  one_child.split_axis = 1;
  one_child.ratio_basis_points = 5000;
  one_child.second = LayoutSubtree(layout_leaf(4));
  const Case cases[] = {
      {"nested", layout_split(0, 5000, layout_leaf(1), layout_split(1, 2500, layout_leaf(2), layout_leaf(3))),
       "layout 0 split(0,5000,1,split(1,2500,2,3))\n"},
      {"one child", one_child, "layout 0 split(1,5000,-,4)\n"},
      {"none", std::nullopt, "layout 0 none\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WorkspaceState state = two_tab_state();
    state.workspace_tabs[0].layout = c.layout;
    // Going through the encoded bytes shows that nesting, an absent child and an absent layout
    // survive storage as well as formatting.
    auto summary = summarize_workspace_bytes(byte_span(encode_workspace_state(state)));
    ASSERT_TRUE(summary) << summary.error().display();
    EXPECT_NE(summary.value().find(c.line), std::string::npos) << summary.value();
  }
}

TEST(WorkspaceSummaryTest, FileReadsAreBoundedAndFailuresSayWhy) {
  const TempDir dir;
  const std::filesystem::path good = dir / "workspace-state.pb";
  const std::vector<std::uint8_t> bytes = encode_workspace_state(two_tab_state());
  // The string is built from a byte range, so zero bytes in the encoding are kept and do not end
  // it early.
  write_file(good, std::string(bytes.begin(), bytes.end()));
  auto summary = summarize_workspace_file(good);
  ASSERT_TRUE(summary) << summary.error().display();
  EXPECT_EQ(summary.value(), TWO_TAB_SUMMARY);

  // Sparse: the bound is checked on the size before anything is read.
  const std::filesystem::path large = dir / "large.pb";
  write_file(large, "");
  // One byte past the limit must be refused, while the file of exactly the limit below must get
  // through to decoding. Together they fix the bound as inclusive.
  std::filesystem::resize_file(large, WORKSPACE_FILE_MAX_BYTES + 1);
  const std::filesystem::path exact = dir / "exact.pb";
  write_file(exact, "");
  std::filesystem::resize_file(exact, WORKSPACE_FILE_MAX_BYTES);

  struct Case {
    std::string_view name;
    std::filesystem::path path;
    WorkspaceStoreErrorKind kind;
    std::string_view text;
  };
  const Case cases[] = {
      {"missing", dir / "missing.pb", WorkspaceStoreErrorKind::System, "No such file or directory"},
      {"directory", dir.path(), WorkspaceStoreErrorKind::System, "Is a directory"},
      {"over the bound", large, WorkspaceStoreErrorKind::ExceedsBound,
       "workspace file exceeds the local persistence bound"},
      // Zero bytes read as field 0, which no message has.
      {"at the bound", exact, WorkspaceStoreErrorKind::Decode,
       "failed to decode Protobuf message: invalid tag value: 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto failed = summarize_workspace_file(c.path);
    ASSERT_FALSE(failed);
    // The kind separates failures of the system, the size bound and decoding; the text then tells
    // apart the two cases that share the System kind.
    EXPECT_EQ(failed.error().kind, c.kind);
    EXPECT_EQ(failed.error().display(), c.text);
  }
}

}  // namespace
}  // namespace torvelane::workspace_persistence
