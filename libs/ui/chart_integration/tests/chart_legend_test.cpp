// The chart legend: rows read from a view at the crosshair's bar, the row
// controls' identities, and the pane elements in a headless window, where
// the pointer reveals a row's controls and a press on one acts on the view.
#include "chart_integration/chart_legend.hpp"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "chart_integration/legend_row_control.hpp"
#include "lumetracharts_core/css_color.hpp"
#include "test_bars.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/elements.hpp"
#include "ui_harness.hpp"

namespace torvelane::chart_integration {
namespace {

using lumetracharts::engine::PointerPoint;
using lumetracharts::engine::SeriesOptions;
using lumetracharts::engine::SeriesRecord;
using namespace std::chrono_literals;

// Makes a view without a window: the bars go through build_publication, and the publication
// becomes the view's data. A failed build is reported with the error's own text.
LumetraChartView view_of(std::vector<ReplayBar> bars) {
  auto built = build_publication(testing::test_instrument(), false, testing::test_bar_definition(), 1,
                                 std::move(bars));
  EXPECT_TRUE(built) << (built ? "" : built.error().display());
  LumetraChartView view = LumetraChartView::make_with_publication(*built, true);
  // No layout pass runs here, so the time scale gets the plot width by hand. The crosshair tests
  // turn bar indices into x positions on this scale.
  view.engine.time_scale.set_width(view.engine.plot_width);
  return view;
}

LumetraChartView view_with_bars() {
  return view_of(testing::test_bars(1, 60));
}

// The reference points into the engine, so read it before the next change to the series. An
// unknown id fails the test without ending it and yields the first series, because a reference
// must be returned.
const SeriesRecord& record_of(const LumetraChartView& view, SeriesId id) {
  if (const SeriesRecord* record = view.engine.find_series(id))
    return *record;
  ADD_FAILURE() << "no live series " << id;
  return view.engine.series().front();
}

// Changes a series' options as the host does, through the engine.
template <typename Edit>
void edit_options(LumetraChartView& view, SeriesId id, Edit edit) {
  // The engine takes a whole set of options, so the edit works on a copy of the current ones and
  // everything it leaves alone keeps its value.
  SeriesOptions options = record_of(view, id).options;
  edit(options);
  ASSERT_TRUE(view.engine.set_series_options(id, std::move(options)));
}

// The id counts only for an Instance row; for the market and volume rows the kind alone decides.
// The result points into the caller's rows and lasts as long as they do. Null means no such row.
const ChartLegendRow* row_of(std::span<const ChartLegendRow> rows, IndicatorTarget kind, SeriesId id = 0) {
  for (const ChartLegendRow& row : rows) {
    if (row.kind == kind && (kind != IndicatorTarget::Instance || row.indicator_id == id))
      return &row;
  }
  return nullptr;
}

// Copies the texts into strings of their own, so that a whole row compares with a literal list and
// a mismatch prints every value.
std::vector<std::string> texts(const ChartLegendRow& row) {
  std::vector<std::string> out;
  for (const LegendValueItem& item : row.values)
    out.emplace_back(item.text);
  return out;
}

TEST(LegendRowControl, EveryControlOfAChartHasItsOwnIdentity) {
  struct Case {
    IndicatorTarget kind;
    SeriesId id;
    bool remove;
    std::uint64_t number;
  };
  constexpr SeriesId LAST = std::numeric_limits<SeriesId>::max();
  // The numbers follow 2 * row + remove, where the market is row 0, volume row 1 and an instance
  // row id + 2. Id 9 is row 11, hence 22 and 23; the largest id gives 2 * (LAST + 2) + 1 = 2 *
  // LAST + 5, which needs 64 bits.
  const Case cases[] = {
      {IndicatorTarget::Primary, 0, false, 0},
      {IndicatorTarget::Primary, 0, true, 1},
      {IndicatorTarget::Volume, 1, false, 2},
      {IndicatorTarget::Volume, 1, true, 3},
      {IndicatorTarget::Instance, 0, false, 4},
      {IndicatorTarget::Instance, 9, false, 22},
      {IndicatorTarget::Instance, 9, true, 23},
      {IndicatorTarget::Instance, LAST, true, 2ULL * LAST + 5},  // no wrap into a smaller id
  };
  for (const Case& c : cases) {
    EXPECT_EQ(legend_control_number(c.kind, c.id, c.remove), c.number)
        << static_cast<int>(c.kind) << " " << c.id << " " << c.remove;
  }
}

TEST(LegendPalette, ConvertsTheThemesColoursAsThePainterDoes) {
  // Text, muted, up, down, row ground, accent as 0xRRGGBBAA; no grey is
  // snapped, the near-greys keep their exact lightness.
  const std::array<std::uint32_t, 6> dark = {0xF0F0F0FF, 0x999999FF, 0x089981FF,
                                             0xF23645FF, 0xFFFFFF0D, 0xEF5350FF};
  const std::array<std::uint32_t, 6> light = {0x141414FF, 0x666666FF, 0x089981FF,
                                              0xF23645FF, 0x0000000A, 0xC43C35FF};
  for (const bool theme : {true, false}) {
    const LegendPalette palette = legend_palette(theme);
    const auto& packed = theme ? dark : light;
    for (std::size_t i = 0; i < packed.size(); ++i) {
      // The index is cast to LegendColor, so both tables must list their colours in the order of
      // that enum. A reordered enum fails here even if the palette itself is right.
      EXPECT_EQ(legend_hsla(palette, static_cast<LegendColor>(i)), ui::hsla_from_packed(packed[i]))
          << theme << " " << i;
    }
  }
}

TEST(TimeAxisHeight, FollowsTheFontAndTheMinimumAndIsEven) {
  struct Case {
    const char* options;
    double height;
  };
  // Each case isolates one rule: the font size alone, rounding up to an even number, a minimum of
  // 30 winning over the 22 that font size 12 gives, and a hidden axis taking no height even with a
  // large font.
  const Case cases[] = {
      {R"({"layout":{"fontSize":12}})", 22},
      {R"({"layout":{"fontSize":14}})", 24},
      {R"({"layout":{"fontSize":13}})", 22},  // ceil(21.92) is 22 already
      {R"({"layout":{"fontSize":0}})", 22},   // 21, made even
      {R"({"layout":{"fontSize":12},"timeScale":{"minimumHeight":30}})", 30},
      {R"({"layout":{"fontSize":40},"timeScale":{"visible":false}})", 0},
  };
  for (const Case& c : cases) {
    // A fresh view for each case, so that no option from an earlier one, such as the minimum of
    // 30, carries over.
    LumetraChartView view = LumetraChartView::make(true);
    ASSERT_TRUE(view.engine.apply_options(c.options)) << c.options;
    EXPECT_EQ(time_axis_height(view.engine), c.height) << c.options;
  }
}

TEST(ChartLegendRows, TheCrosshairNamesTheBarUnderIt) {
  LumetraChartView view = view_with_bars();
  // No pointer has been placed yet, so there is no crosshair bar. build_legend_rows then reads the
  // last bar, as the market row test shows.
  EXPECT_EQ(legend_logical_row(view.engine), std::nullopt);
  const auto& scale = view.engine.time_scale;
  const double spacing = scale.bar_spacing();
  // Five bars before the last one, so that both neighbours, bar - 1 and bar + 1, exist for the
  // cases that leave the bar.
  const std::int64_t bar = *scale.base_index() - 5;
  const double centre = scale.index_to_x(bar);
  // A bar owns its half spacing on the left exclusive, on the right
  // inclusive; a right edge computed a hair past it still belongs to it.
  const std::pair<double, std::int64_t> cases[] = {
      {centre, bar},
      {centre - 0.45 * spacing, bar},
      {centre + 0.45 * spacing, bar},
      {centre + 0.5 * spacing + 1e-9, bar},
      {centre + 0.6 * spacing, bar + 1},
      {centre - 0.6 * spacing, bar - 1},
  };
  // The failure message prints the offset from the bar's centre rather than x, since the cases are
  // defined by that offset.
  for (const auto& [x, expected] : cases) {
    view.engine.place_pointer(PointerPoint{x, 100.0});
    EXPECT_EQ(legend_logical_row(view.engine), expected) << x - centre;
  }
  // The pointer was on a real bar just before, so an empty result also shows that an x which is
  // not a number does not leave the earlier bar in place.
  view.engine.place_pointer(PointerPoint{std::numeric_limits<double>::quiet_NaN(), 100.0});
  EXPECT_EQ(legend_logical_row(view.engine), std::nullopt);
}

TEST(ChartLegendRows, TheMarketRowShowsOhlcOnCandlesAndBarsOnly) {
  LumetraChartView view = view_with_bars();
  // The last of bars 1..60: open 10.60, high 10.67, low 10.55, close 10.62.
  const std::vector<std::string> ohlc = {"O 10.60", "H 10.67", "L 10.55", "C 10.62"};
  for (std::uint8_t type = 0; type < CHART_TYPE_COUNT; ++type) {
    view.chart_type = type;
    // Setting chart_type only records the choice; this call carries it over to the engine, so it
    // has to come after the assignment and before the rows are built.
    view.apply_chart_type();
    const auto rows = build_legend_rows(view);
    // One row, because no indicator was added and the volume overlay has no row until it is.
    ASSERT_EQ(rows.size(), 1U) << int{type};
    const ChartLegendRow& market = rows.front();
    EXPECT_EQ(market.kind, IndicatorTarget::Primary);
    EXPECT_EQ(market.title, std::string_view(view.legend_title));
    EXPECT_TRUE(market.visible);
    EXPECT_EQ(texts(market), type <= 1 ? ohlc : std::vector<std::string>{}) << int{type};
  }

  // Past the last bar there is no bar to read.
  view.chart_type = 0;
  view.apply_chart_type();
  // An offset of 5 bars leaves empty room right of the last bar, so the position 2 bars past it,
  // used below, still lies in the plot.
  view.engine.time_scale.set_right_offset(5);
  view.engine.place_pointer(
      PointerPoint{view.engine.time_scale.index_to_x(*view.engine.time_scale.base_index() + 2), 50});
  const auto beyond = build_legend_rows(view);
  // The four labels stay and only the numbers become dashes, unlike the chart types without OHLC,
  // whose value list is empty.
  EXPECT_EQ(texts(beyond.front()), (std::vector<std::string>{"O --", "H --", "L --", "C --"}));
  EXPECT_EQ(beyond.front().direction, LegendDirection::Neutral);

  // A hidden market series keeps its row, without values.
  edit_options(view, 0, [](SeriesOptions& o) { o.visible = false; });
  const auto hidden = build_legend_rows(view);
  // The pointer is still past the last bar, where a visible series would show dashes. The empty
  // list therefore comes from the series being hidden.
  EXPECT_FALSE(hidden.front().visible);
  EXPECT_TRUE(hidden.front().values.empty());
}

TEST(ChartLegendRows, TheTitleFallsBackToTheSeriesAndThenToAsset) {
  LumetraChartView view = view_with_bars();
  // The fallbacks are removed one at a time: first the view's own title, which uncovers the series
  // title, then that one too, which leaves the fixed word.
  view.legend_title.clear();
  EXPECT_EQ(build_legend_rows(view).front().title, "ABC");
  edit_options(view, 0, [](SeriesOptions& o) { o.title.clear(); });
  EXPECT_EQ(build_legend_rows(view).front().title, "Asset");
}

// A close equal to the open counts as up, so only a close below the open turns the direction down.
// The delta of 0 guards that boundary.
TEST(ChartLegendRows, TheDirectionComesFromTheMarketBar) {
  struct Case {
    std::int64_t close_delta;
    LegendDirection direction;
  };
  for (const Case c :
       {Case{0, LegendDirection::Up}, Case{3, LegendDirection::Up}, Case{-1, LegendDirection::Down}}) {
    auto bars = testing::test_bars(1, 20);
    // Only the last bar is changed, which is enough because the legend reads the last bar while no
    // pointer is placed.
    bars.back().bar.close = bars.back().bar.open + c.close_delta;
    LumetraChartView view = view_of(std::move(bars));
    // Indicator 0 is the volume overlay. Its row comes after the market row, and its value is the
    // bar's volume, which the changed close does not touch.
    ASSERT_TRUE(view.add_indicator(0));
    const auto rows = build_legend_rows(view);
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].direction, c.direction) << c.close_delta;
    EXPECT_EQ(rows[1].kind, IndicatorTarget::Volume);
    EXPECT_EQ(rows[1].title, "Volume");
    EXPECT_EQ(rows[1].direction, c.direction) << "the volume row takes the market bar's direction";
    EXPECT_EQ(texts(rows[1]), std::vector<std::string>{"40"});
  }
}

TEST(ChartLegendRows, IndicatorRowsNameTheirInstanceAndShownOutputs) {
  // Enough bars for the ribbon's 200-bar line to have a value.
  LumetraChartView view = view_of(testing::test_bars(1, 250));
  // add_indicator returns the ids of the series it created, one for each output line: three for
  // the bands, five for the ribbon, one for the SMA. The first id stands for the whole instance in
  // the legend.
  auto bands = view.add_indicator(6);
  auto ribbon = view.add_indicator(4);
  auto sma = view.add_indicator(2);
  ASSERT_TRUE(bands && ribbon && sma);
  // One of the three bands hidden: the other two, named by their line.
  edit_options(view, (*bands)[1], [](SeriesOptions& o) { o.visible = false; });
  // A colour that does not parse must not keep the row from being built; what it is painted with
  // is checked in the window test on value colours.
  edit_options(view, sma->front(), [](SeriesOptions& o) { o.color = "not a colour"; });
  const auto rows = build_legend_rows(view);
  // The market row and one row for each of the three instances, however many lines an instance
  // draws.
  ASSERT_EQ(rows.size(), 4U);

  const ChartLegendRow* band_row = row_of(rows, IndicatorTarget::Instance, bands->front());
  ASSERT_NE(band_row, nullptr);
  EXPECT_TRUE(band_row->visible);
  EXPECT_EQ(band_row->title, std::string_view(record_of(view, bands->front()).options.title));
  // With the second of three outputs hidden, two values remain and keep their order. As more than
  // one line can be shown, each value starts with its line's name.
  ASSERT_EQ(band_row->values.size(), 2U);
  EXPECT_TRUE(band_row->values[0].text.starts_with("Upper ")) << band_row->values[0].text;
  EXPECT_TRUE(band_row->values[1].text.starts_with("Lower ")) << band_row->values[1].text;
  EXPECT_EQ(band_row->values[0].color, "#2196f3");
  EXPECT_EQ(band_row->direction, LegendDirection::Neutral);

  const ChartLegendRow* ribbon_row = row_of(rows, IndicatorTarget::Instance, ribbon->front());
  ASSERT_NE(ribbon_row, nullptr);
  EXPECT_EQ(ribbon_row->title, "EMA Ribbon");
  // The title already says EMA Ribbon, so the five values must not repeat the prefix.
  ASSERT_EQ(ribbon_row->values.size(), 5U);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_FALSE(ribbon_row->values[i].text.starts_with("EMA")) << ribbon_row->values[i].text;
    // Both colours are optional, so their presence is asserted before the next line dereferences
    // them.
    ASSERT_TRUE(ribbon_row->values[i].color && record_of(view, (*ribbon)[i]).options.color);
    EXPECT_EQ(*ribbon_row->values[i].color, std::string_view(*record_of(view, (*ribbon)[i]).options.color));
  }

  const ChartLegendRow* sma_row = row_of(rows, IndicatorTarget::Instance, sma->front());
  ASSERT_NE(sma_row, nullptr);
  ASSERT_EQ(sma_row->values.size(), 1U);
  EXPECT_FALSE(sma_row->values[0].text.starts_with("SMA")) << "a single line is not named";

  // Every output hidden: the row stays, muted and without values.
  ASSERT_TRUE(view.set_indicator_visibility(IndicatorTarget::Instance, bands->front(), false));
  // Rows are a snapshot of the view at the time of the call, so they have to be built again to see
  // the change in visibility.
  const auto hidden = build_legend_rows(view);
  const ChartLegendRow* hidden_row = row_of(hidden, IndicatorTarget::Instance, bands->front());
  ASSERT_NE(hidden_row, nullptr);
  EXPECT_FALSE(hidden_row->visible);
  EXPECT_TRUE(hidden_row->values.empty());
  // Row numbers 0 and 1 belong to the market and the volume, so an instance's row is its first
  // series id plus 2, here even when it is hidden.
  EXPECT_EQ(legend_row_number(*hidden_row), bands->front() + 2U);
}

// ---- the elements, in a window ----

const ui::Element* find(const ui::Element& root, const ui::ElementId& id) {
  // Only a Div is asked for its id here. The search goes depth first and tests an element before
  // its children, so with repeated ids the first in tree order is returned.
  if (const auto* div = dynamic_cast<const ui::Div*>(&root); div != nullptr && div->element_id() == id)
    return &root;
  const ui::Element* found = nullptr;
  // The walk over the children is not cut short, so the null check skips the siblings that follow
  // a match and keeps them from replacing it.
  root.for_each_child([&](const ui::Element& child) {
    if (found == nullptr)
      found = find(child, id);
  });
  return found;
}

// Appends every element of type T, a parent before its children and siblings in order. Tests rely
// on that order, for example to read a row's title before its values. The vector is not cleared
// first.
template <typename T>
void collect(const ui::Element& root, std::vector<const T*>& out) {
  if (const auto* t = dynamic_cast<const T*>(&root))
    out.push_back(t);
  root.for_each_child([&](const ui::Element& child) { collect(child, out); });
}

// Builds the id from the library's own numbering, so that a lookup matches the drawn control
// without a second copy of the formula. The fixed numbers are checked in the LegendRowControl
// test.
ui::ElementId control_id(IndicatorTarget kind, SeriesId id, bool remove) {
  return ui::ElementId::numbered_as("chart_legend_control", legend_control_number(kind, id, remove));
}

// Takes a row number, not a series id: 0 for the market, 1 for the volume, and the first series id
// plus 2 for an instance.
ui::ElementId row_id(std::uint64_t n) {
  return ui::ElementId::numbered_as("chart_legend_row", n);
}

ui::Point centre_of(const ui::Bounds& b) {
  return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
}

// A chart surface stand-in: the view's legend over a surface that counts the
// presses reaching it.
struct LegendWindow {
  ui::Entity<LumetraChartView> chart;
  // This and the bands are read by the render callback on every frame, so a test changes them and
  // then calls frame() for the change to be drawn.
  bool loading = false;
  // One band for each pane, in pane order, as x, y, width and height on the surface.
  std::vector<PaneBand> bands{{0, 0, 600, 300}};
  int surface_presses = 0;
  std::unique_ptr<ui::testing::Harness> h;

  // The callback captures this, so a LegendWindow must stay where it was constructed. The harness
  // is created in the body, when the members the callback reads are already initialised.
  explicit LegendWindow(LumetraChartView view, ui::Size size = {600, 300}) {
    h = std::make_unique<ui::testing::Harness>(
        [this, size](ui::UiWindow& w) {
          ui::Div surface = ui::div();
          surface.size(ui::px(size.width), ui::px(size.height)).bg(ui::hsla_from_packed(0x141414FF));
          // Counts only the presses that no control has stopped, which is how the tests see
          // whether a press went through the legend.
          surface.on_mouse_down(ui::MouseButton::Left, [this](const ui::MouseDownEvent&, ui::UiWindow&,
                                                              ui::EventControl&) { ++surface_presses; });
          // The chart entity is created through the harness, so the harness comes first. A frame
          // drawn before the entity exists shows the bare surface.
          if (chart) {
            const auto rows = build_legend_rows(chart.read());
            surface.children(
                legend_pane_elements(chart.downgrade(), rows, legend_palette(true), loading, bands, w));
          }
          return ui::into_element(std::move(surface));
        },
        size);
    // The control and loading glyphs come from the embedded assets, so the source is set before
    // the frame that first draws the legend.
    h->ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    chart = h->ui.entities().create<LumetraChartView>(std::move(view));
    h->frame();
  }
  ~LegendWindow() {
    // The handle is released before the harness, whose ui holds the entity store the handle refers
    // to.
    chart = {};
    h.reset();
  }
  // Searches the tree of the last drawn frame. After a further frame the element has to be looked
  // up again.
  const ui::Element* element(const ui::ElementId& id) const { return find(*h->window->drawn_root(), id); }
  // A missing element fails the test and yields empty bounds, so that the caller gets a value
  // instead of following a null pointer.
  ui::Bounds bounds(const ui::ElementId& id) const {
    const auto* div = dynamic_cast<const ui::Div*>(element(id));
    EXPECT_NE(div, nullptr) << id.name << " " << id.number;
    return div != nullptr ? div->bounds() : ui::Bounds{};
  }
  // Moves the pointer with no button held. The second frame draws whatever state the first one
  // changed, so that the controls are in place when the test looks for them.
  void hover(ui::Point at) {
    h->send(ui::MouseMoveEvent{at, std::nullopt, {}});
    h->frame();
    h->frame();
  }
};

TEST(ChartLegendElements, ThePointerOverARowRevealsItsControls) {
  LumetraChartView view = view_with_bars();
  auto sma = view.add_indicator(2);
  auto wma = view.add_indicator(5);
  ASSERT_TRUE(sma && wma);
  ASSERT_TRUE(view.set_indicator_visibility(IndicatorTarget::Instance, wma->front(), false));
  LegendWindow w(std::move(view));
  const SeriesId id = sma->front();
  // A shown row hides its controls, a hidden one always offers "Show".
  EXPECT_EQ(w.element(control_id(IndicatorTarget::Instance, id, false)), nullptr);
  // The hidden WMA row offers its visibility control without the pointer, but its remove control
  // still waits for it, as the checks below show.
  EXPECT_EQ(w.element(control_id(IndicatorTarget::Instance, id, true)), nullptr);
  EXPECT_EQ(w.element(control_id(IndicatorTarget::Primary, 0, false)), nullptr);
  EXPECT_NE(w.element(control_id(IndicatorTarget::Instance, wma->front(), false)), nullptr);
  EXPECT_EQ(w.element(control_id(IndicatorTarget::Instance, wma->front(), true)), nullptr);

  w.hover(centre_of(w.bounds(row_id(id + 2))));
  const auto* hide =
      dynamic_cast<const ui::Div*>(w.element(control_id(IndicatorTarget::Instance, id, false)));
  ASSERT_NE(hide, nullptr);
  // The name tells the two states of the same control apart: its id stays the same whether it
  // hides or shows the row.
  ASSERT_TRUE(hide->accessibility_info());
  EXPECT_EQ(hide->accessibility_info()->name, "Hide");
  EXPECT_EQ(hide->bounds().size, (ui::Size{LEGEND_CONTROL_SIZE, LEGEND_CONTROL_SIZE}));
  const auto* remove =
      dynamic_cast<const ui::Div*>(w.element(control_id(IndicatorTarget::Instance, id, true)));
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->accessibility_info()->name, "Remove");
  // Only the row under the pointer.
  EXPECT_EQ(w.element(control_id(IndicatorTarget::Primary, 0, false)), nullptr);

  // The market row has no remove control.
  w.hover(centre_of(w.bounds(row_id(0))));
  EXPECT_EQ(w.element(control_id(IndicatorTarget::Instance, id, false)), nullptr);
  EXPECT_NE(w.element(control_id(IndicatorTarget::Primary, 0, false)), nullptr);
  EXPECT_EQ(w.element(control_id(IndicatorTarget::Primary, 0, true)), nullptr);

  // Inside the 600 by 300 window but far from the rows, so the pointer leaves the legend without
  // leaving the surface.
  w.hover({590, 290});
  EXPECT_EQ(w.element(control_id(IndicatorTarget::Primary, 0, false)), nullptr);
}

TEST(ChartLegendElements, TwoChartsInOneWindowKeepTheirOwnHover) {
  // Declared before the harness because the callback refers to them. Both charts have a market row
  // with the same number, so the hover state must be kept for each chart and not by row number
  // alone.
  ui::Entity<LumetraChartView> charts[2];
  ui::testing::Harness h(
      [&](ui::UiWindow& w) {
        ui::Div root = ui::div();
        root.flex_row().size(ui::px(600), ui::px(200));
        for (int i = 0; i < 2; ++i) {
          ui::Div surface = ui::div();
          surface.size(ui::px(300), ui::px(200));
          if (charts[i]) {
            const auto rows = build_legend_rows(charts[i].read());
            // The band is relative to its own surface, so both charts use an origin of 0, 0
            // although the second surface starts at x = 300.
            const PaneBand band{0, 0, 300, 200};
            surface.children(legend_pane_elements(charts[i].downgrade(), rows, legend_palette(true), false,
                                                  std::span(&band, 1), w));
          }
          root.child(std::move(surface));
        }
        return ui::into_element(std::move(root));
      },
      {600, 200});
  // The entities are created after the harness, so the callback checks each handle before it reads
  // it.
  for (auto& chart : charts)
    chart = h.ui.entities().create<LumetraChartView>(view_with_bars());
  h.frame();
  // Returns the left edge of every legend control in the window. It searches by name only, since a
  // lookup by full id would stop at the first of two equal ids.
  const auto controls = [&] {
    std::vector<const ui::Div*> divs;
    collect(*h.window->drawn_root(), divs);
    std::vector<float> at;
    for (const ui::Div* d : divs) {
      if (d->element_id() && d->element_id()->name == "chart_legend_control")
        at.push_back(d->bounds().origin.x);
    }
    return at;
  };
  EXPECT_TRUE(controls().empty());
  // Over the first chart's market row only.
  h.send(ui::MouseMoveEvent{{20, 20}, std::nullopt, {}});
  h.frame();
  const auto shown = controls();
  // One control in total: the market row has no remove control, and the second chart must not
  // react. An x below 300 places it in the first chart.
  ASSERT_EQ(shown.size(), 1U);
  EXPECT_LT(shown.front(), 300.0F);
  // Locals are destroyed in reverse order, so the harness would go before these handles. They are
  // emptied here while it still exists.
  for (auto& chart : charts)
    chart = {};
}

TEST(ChartLegendElements, APressOnAControlActsOnTheViewAndStopsThere) {
  LumetraChartView view = view_with_bars();
  auto bands = view.add_indicator(6);
  ASSERT_TRUE(bands);
  ASSERT_TRUE(view.add_indicator(0));
  LegendWindow w(std::move(view));
  const SeriesId instance = bands->front();

  // Hide the bands through their row.
  w.hover(centre_of(w.bounds(row_id(instance + 2))));
  // The hover before this is needed because a shown row has no control to press until the pointer
  // is over it.
  w.h->click(centre_of(w.bounds(control_id(IndicatorTarget::Instance, instance, false))));
  // One press acts on the whole instance, so each of its three output series must be hidden, not
  // only the one that names the row.
  for (const SeriesId id : *bands)
    EXPECT_FALSE(w.chart.read().engine.find_series(id)->options.visible) << id;
  EXPECT_EQ(w.surface_presses, 0);
  // The press changed the view, but the drawn tree is still the old one; without this frame the
  // control would still read Hide.
  w.h->frame();
  // The row now offers "Show", and its title is muted.
  const auto* show =
      dynamic_cast<const ui::Div*>(w.element(control_id(IndicatorTarget::Instance, instance, false)));
  ASSERT_NE(show, nullptr);
  EXPECT_EQ(show->accessibility_info()->name, "Show");

  // Remove it: every output goes, and so does its row.
  w.h->click(centre_of(w.bounds(control_id(IndicatorTarget::Instance, instance, true))));
  // Removal takes the series out of the engine, so their ids no longer resolve, whereas hiding
  // above left them in place.
  for (const SeriesId id : *bands)
    EXPECT_EQ(w.chart.read().engine.find_series(id), nullptr) << id;
  w.h->frame();
  EXPECT_EQ(w.element(row_id(instance + 2)), nullptr);

  // The volume row's remove control hides the overlay.
  w.hover(centre_of(w.bounds(row_id(1))));
  w.h->click(centre_of(w.bounds(control_id(IndicatorTarget::Volume, w.chart.read().volume_series, true))));
  // For the volume row the remove control switches a flag of the view, and the row disappears with
  // the next frame.
  EXPECT_FALSE(w.chart.read().volume_overlay_shown);
  w.h->frame();
  EXPECT_EQ(w.element(row_id(1)), nullptr);
  EXPECT_EQ(w.surface_presses, 0);

  // A press beside the legend reaches the surface.
  w.h->click({590, 290});
  // This also proves that the counter works, which gives the zeros checked above their meaning.
  EXPECT_EQ(w.surface_presses, 1);
}

TEST(ChartLegendElements, ValuesTakeTheirColourOrTheDirections) {
  LumetraChartView view = view_with_bars();
  auto sma = view.add_indicator(2);
  auto ema = view.add_indicator(3);
  ASSERT_TRUE(sma && ema);
  edit_options(view, ema->front(), [](SeriesOptions& o) { o.color = "rgb(10, 200, 30)"; });
  edit_options(view, sma->front(), [](SeriesOptions& o) { o.color = "not a colour"; });
  LegendWindow w(std::move(view));
  const LegendPalette palette = legend_palette(true);
  // Returns the colours of a row's texts in tree order, the title first and then each value.
  const auto colours_in = [&](std::uint64_t row) {
    std::vector<const ui::Text*> found;
    collect(*w.element(row_id(row)), found);
    std::vector<ui::Hsla> colours;
    for (const ui::Text* t : found)
      colours.push_back(t->text_style().color);
    return colours;
  };
  const ui::Hsla up = legend_hsla(palette, LEGEND_UP);
  const ui::Hsla text = legend_hsla(palette, LEGEND_TEXT);
  const ui::Hsla muted = legend_hsla(palette, LEGEND_MUTED);
  // Title, then O, H, L and C of an up bar.
  EXPECT_EQ(colours_in(0), (std::vector<ui::Hsla>{text, up, up, up, up}));
  // The option was given as rgb(10, 200, 30) and the expected colour is written in hex: 10 is 0a,
  // 200 is c8 and 30 is 1e. Comparing the two shows that the text form was parsed.
  EXPECT_EQ(
      colours_in(ema->front() + 2),
      (std::vector<ui::Hsla>{text, ui::hsla_from_packed(*lumetracharts::core::parse_css_color("#0ac81e"))}));
  // A colour that does not parse falls back to the neutral direction.
  EXPECT_EQ(colours_in(sma->front() + 2), (std::vector<ui::Hsla>{text, muted}));
}

TEST(ChartLegendElements, APaneKeepsItsLegendInsideItsWidth) {
  for (const float width : {20.0F, 2000.0F}) {
    LumetraChartView view = view_with_bars();
    // A title far wider than either pane, so that the limits on the pane and not the content
    // decide the width.
    view.legend_title = std::string(200, 'W');
    LegendWindow w(std::move(view), {700, 300});
    w.bands = {{30, 40, width, 200}};
    w.h->frame();
    const ui::Bounds pane = w.bounds(ui::ElementId::numbered_as("chart_legend_pane", 0));
    EXPECT_EQ(pane.origin, (ui::Point{38, 48}));
    // The legend is inset by 8 on each side, so a band of 20 leaves 20 - 16 = 4. A band of 2000
    // would leave 1984 and is capped at 640. The height has only an upper limit, 200 - 16 = 184.
    EXPECT_EQ(pane.size.width, width == 20.0F ? 4.0F : 640.0F) << width;
    EXPECT_LE(pane.size.height, 184.0F);
  }
}

TEST(ChartLegendElements, ANarrowPaneKeepsTheTitleFirstAndCutsTheValuesAfterIt) {
  // The row's children by bounds: the title, then the values' group.
  const auto items_in = [](float pane_width, std::string title) {
    // Each call has a window of its own that ends with the call, so the bounds are copied out and
    // no element pointers are returned.
    LumetraChartView view = view_with_bars();
    view.legend_title = std::move(title);
    LegendWindow w(std::move(view), {700, 300});
    w.bands = {{0, 0, pane_width, 200}};
    w.h->frame();
    std::vector<ui::Bounds> items;
    const auto* row = dynamic_cast<const ui::Div*>(w.element(row_id(0)));
    EXPECT_NE(row, nullptr);
    if (row != nullptr)
      row->for_each_child([&](const ui::Element& child) {
        if (const auto* div = dynamic_cast<const ui::Div*>(&child))
          items.push_back(div->bounds());
      });
    const ui::Bounds pane = w.bounds(ui::ElementId::numbered_as("chart_legend_pane", 0));
    return std::pair{items, pane};
  };
  const std::string title = "ABC \u00b7 1m \u00b7 XNYS";
  // The wide layout is the reference: at 640 the title and the values both have their natural
  // width, against which the 200 wide pane is compared.
  const auto [wide, wide_pane] = items_in(640, title);
  ASSERT_EQ(wide.size(), 2U);
  const auto [narrow, pane] = items_in(200, title);
  ASSERT_EQ(narrow.size(), 2U);
  // The whole title, then what is left of the values, inside the pane.
  EXPECT_FLOAT_EQ(narrow[0].size.width, wide[0].size.width);
  EXPECT_LE(narrow[0].origin.x + narrow[0].size.width, narrow[1].origin.x);
  EXPECT_LT(narrow[1].size.width, wide[1].size.width);
  // Half a pixel of tolerance, so that rounding in the layout does not count as running out of the
  // pane.
  EXPECT_LE(narrow[1].origin.x + narrow[1].size.width, pane.origin.x + pane.size.width + 0.5F);

  // A title wider than the row is cut to it, and the values have no room.
  const auto [cut, cut_pane] = items_in(120, std::string(80, 'W'));
  // The values' group remains a child of the row even without room; it shrinks to almost no width
  // instead of being dropped.
  ASSERT_EQ(cut.size(), 2U);
  EXPECT_LE(cut[0].origin.x + cut[0].size.width, cut_pane.origin.x + cut_pane.size.width + 0.5F);
  EXPECT_LE(cut[1].size.width, 0.5F);
}

TEST(ChartLegendElements, EachPaneHasItsOwnLegendAndAnEmptyPaneNone) {
  LumetraChartView view = view_with_bars();
  auto rsi = view.add_indicator(7);  // in a pane of its own
  ASSERT_TRUE(rsi);
  // Adds a third pane that holds no series, which is the case without a legend. The RSI took the
  // second pane.
  ASSERT_TRUE(view.engine.add_pane(false));
  ASSERT_EQ(view.engine.panes.size(), 3U);
  LegendWindow w(std::move(view));
  w.bands = {{0, 0, 600, 100}, {0, 100, 600, 100}, {0, 200, 600, 100}};
  w.h->frame();
  const ui::Element* first = w.element(ui::ElementId::numbered_as("chart_legend_pane", 0));
  const ui::Element* second = w.element(ui::ElementId::numbered_as("chart_legend_pane", 1));
  ASSERT_TRUE(first && second);
  // Searches below each pane's element and not the whole window, since a row drawn in the wrong
  // pane would otherwise still be found.
  EXPECT_NE(find(*first, row_id(0)), nullptr);
  EXPECT_EQ(find(*first, row_id(rsi->front() + 2)), nullptr);
  EXPECT_NE(find(*second, row_id(rsi->front() + 2)), nullptr);
  // The band starts at y = 100 and the inset is 8, so the second legend begins at 8, 108.
  EXPECT_EQ(w.bounds(ui::ElementId::numbered_as("chart_legend_pane", 1)).origin, (ui::Point{8, 108}));
  EXPECT_EQ(w.element(ui::ElementId::numbered_as("chart_legend_pane", 2)), nullptr);
}

TEST(ChartLegendElements, LoadingTurnsOnceEvery700Milliseconds) {
  auto now = foundation::MonotonicClock::now();
  LumetraChartView view = view_with_bars();
  LegendWindow w(std::move(view));
  // The clock reads the local by reference, so adding to it moves time without waiting. It is
  // installed before loading is switched on, so the whole rotation runs on test time.
  w.h->ui.set_clock([&] { return now; });
  EXPECT_EQ(w.element(ui::ElementId::named("chart_legend_loading")), nullptr);
  w.loading = true;
  w.h->frame();
  const auto rotation = [&] {
    const ui::Element* loading = w.element(ui::ElementId::named("chart_legend_loading"));
    EXPECT_NE(loading, nullptr);
    std::vector<const ui::Svg*> glyphs;
    if (loading != nullptr)
      collect(*loading, glyphs);
    EXPECT_EQ(glyphs.size(), 1U);
    // Rotation is expected in turns from 0 up to 1, so -1 for a missing glyph cannot match any
    // expected value.
    return glyphs.empty() ? -1.0F : glyphs.front()->rotation();
  };
  EXPECT_NEAR(rotation(), 0.0F, 1e-4);
  std::vector<const ui::Text*> words;
  collect(*w.element(ui::ElementId::named("chart_legend_loading")), words);
  ASSERT_EQ(words.size(), 1U);
  EXPECT_EQ(words.front()->content(), "Loading");
  EXPECT_EQ(words.front()->text_style().color, legend_hsla(legend_palette(true), LEGEND_MUTED));
  now += 350ms;
  w.h->frame();
  // 350 of 700 milliseconds is half a turn.
  EXPECT_NEAR(rotation(), 0.5F, 1e-3);
  now += 525ms;
  w.h->frame();
  // 350 + 525 = 875 milliseconds in total, which is 1.25 turns. Only the fraction 0.25 is left, so
  // the angle wraps after each full turn.
  EXPECT_NEAR(rotation(), 0.25F, 1e-3);
}

}  // namespace
}  // namespace torvelane::chart_integration

namespace torvelane::chart_integration {
namespace {

TEST(ChartLegendElements, Screenshot) {
  LumetraChartView view = view_of(testing::test_bars(1, 250));
  ASSERT_TRUE(view.add_indicator(0));
  auto bands = view.add_indicator(6);
  auto ribbon = view.add_indicator(4);
  auto wma = view.add_indicator(5);
  ASSERT_TRUE(bands && ribbon && wma);
  ASSERT_TRUE(view.set_indicator_visibility(IndicatorTarget::Instance, wma->front(), false));
  LegendWindow w(std::move(view), {720, 220});
  w.loading = true;
  w.bands = {{0, 0, 720, 220}};
  w.h->frame();
  // The pointer on the bands' hide control: both controls shown, the hide
  // control on its hover ground.
  w.hover(centre_of(w.bounds(row_id(bands->front() + 2))));
  // The control has bounds only once the row is hovered, so the pointer goes to the row first and
  // then to the control itself.
  const ui::Bounds hide = w.bounds(control_id(IndicatorTarget::Instance, bands->front(), false));
  w.hover({hide.origin.x + 2, hide.origin.y + 2});
  const auto shot = ui::testing::screenshot(w.h->window->window(), "chart_legend");
  // Bounds are in layout units and the image in device pixels, so every sample position is
  // multiplied by this factor.
  const float scale = w.h->window->window().scale_factor();
  // The control's corner over the row ground: the ground twice over the
  // surface, lighter than the surface alone.
  const auto at = [&](float x, float y) {
    return shot.pixel(static_cast<std::uint32_t>(x * scale), static_cast<std::uint32_t>(y * scale));
  };
  // Five units from the window's bottom right corner, clear of the legend, so it samples the plain
  // surface.
  const ui::Rgba8 surface = at(715, 215);
  const ui::Rgba8 ground = at(hide.origin.x + 1.5F, hide.origin.y + 10);
  // In the dark theme the row ground is white at a low alpha, so painting it over the dark surface
  // can only raise the red channel.
  EXPECT_GT(ground.r, surface.r);
  EXPECT_EQ(surface, ui::testing::opaque_pixel(ui::hsla_from_packed(0x141414FF)));
}

}  // namespace
}  // namespace torvelane::chart_integration
