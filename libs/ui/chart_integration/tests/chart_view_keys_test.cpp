/*
 * Feeds hand-made key events straight into on_key_down and checks both the returned KeyHandling
 * and the state left in the engine. Each test starts from view_with_bars, which fixes width,
 * spacing and offset so that scroll distances are exact numbers. Text editing is entered through
 * edit_text rather than through a pointer press. While an edit is open, printable keys go to the
 * text; otherwise the same handler scrolls, zooms, works on a placement or cancels, and the return
 * value tells these outcomes apart.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chart_integration/chart_view.hpp"
#include "test_bars.hpp"

namespace torvelane::chart_integration {
namespace {

using lumetracharts::engine::DrawingKind;
using lumetracharts::engine::DrawingPoint;

// Text stays empty unless given, so a test can send a bare key name and check what the view makes
// of it alone.
ui::KeyDownEvent key(std::string name, std::string text = {}, ui::Modifiers modifiers = {}) {
  ui::KeyDownEvent event;
  event.keystroke.key = std::move(name);
  event.keystroke.modifiers = modifiers;
  event.text = std::move(text);
  return event;
}

constexpr ui::Modifiers SHIFT{.shift = true};
constexpr ui::Modifiers CONTROL{.control = true};
// TYPED and CONSUMED differ in the second flag alone, so an expectation also shows whether the key
// went to the text edit or to a chart command.
constexpr KeyHandling TYPED{true, true};
constexpr KeyHandling CONSUMED{true, false};
constexpr KeyHandling PASSED{};

// At 1200 pixels wide and 6 pixels a bar, 200 of the 400 bars fit across, which makes the page
// distances below predictable.
LumetraChartView view_with_bars() {
  auto built = build_publication(testing::test_instrument(), false, testing::test_bar_definition(), 1,
                                 testing::test_bars(1, 400));
  EXPECT_TRUE(built);
  LumetraChartView view = LumetraChartView::make_with_publication(*built, true);
  view.engine.time_scale.set_width(1200.0);
  view.engine.time_scale.set_bar_spacing(6.0);
  view.engine.time_scale.set_right_offset(0.0);
  return view;
}

std::uint32_t edit_text(LumetraChartView& view, std::string_view text) {
  // The text is pasted into the JSON without escaping, so callers must pass text without quotes or
  // backslashes.
  const std::string style = R"({"text":")" + std::string(text) + "\"}";
  const auto [ok, id] = view.engine.restore_drawing(DrawingKind::text, 0, {{1.0, 10.0}}, style);
  EXPECT_TRUE(ok);
  view.engine.set_text_edit_target(true, id);
  return id;
}

// Dereferences the lookup directly, so the drawing must still exist; find_drawing gives nullptr
// once it is deleted.
std::string text_of(const LumetraChartView& view, std::uint32_t id) {
  return view.engine.find_drawing(id)->style.text;
}

TEST(ChartViewKeys, TypingGoesIntoTheEditedTextDrawing) {
  LumetraChartView view = view_with_bars();
  const std::uint32_t id = edit_text(view, "");
  const double offset = view.engine.time_scale.right_offset();
  EXPECT_EQ(view.on_key_down(key("a", "a")), TYPED);
  // No text comes with this event: the capital B has to be derived from the key name and shift.
  EXPECT_EQ(view.on_key_down(key("b", {}, SHIFT)), TYPED);
  EXPECT_EQ(view.on_key_down(key("space")), TYPED);
  EXPECT_EQ(view.on_key_down(key("+", "+")), TYPED);
  // One character in two UTF-8 bytes. The backspace further down must remove both, or a broken
  // sequence would stay in the text.
  EXPECT_EQ(view.on_key_down(key("e", "\xC3\xA9")), TYPED);
  EXPECT_EQ(text_of(view, id), "aB +\xC3\xA9");
  EXPECT_DOUBLE_EQ(view.engine.time_scale.right_offset(), offset);

  EXPECT_EQ(view.on_key_down(key("backspace")), TYPED);
  EXPECT_EQ(text_of(view, id), "aB +");
  // Delete acts like backspace here and takes the last character, the plus sign.
  EXPECT_EQ(view.on_key_down(key("delete")), TYPED);
  EXPECT_EQ(text_of(view, id), "aB ");

  // Control keys and unprintable characters are not typed.
  EXPECT_EQ(view.on_key_down(key("a", "a", CONTROL)), PASSED);
  EXPECT_EQ(view.on_key_down(key("tab", "\t")), PASSED);
  // These bytes encode U+0085, a control character above the ASCII range, so a test for bytes
  // below 0x20 would let it through.
  EXPECT_EQ(view.on_key_down(key("x", "\xC2\x85")), PASSED);
  EXPECT_EQ(text_of(view, id), "aB ");

  // Arrows scroll the chart while editing.
  EXPECT_EQ(view.on_key_down(key("left")), CONSUMED);
  EXPECT_LT(view.engine.time_scale.right_offset(), offset);

  // Enter closes the edit and keeps the text as typed, trailing blank included.
  EXPECT_EQ(view.on_key_down(key("enter")), TYPED);
  EXPECT_FALSE(view.engine.text_edit_target().has_value());
  EXPECT_EQ(text_of(view, id), "aB ");
}

// With no character left to remove, backspace falls through to the selection. The result is then
// CONSUMED, not TYPED, because the text did not take the key.
TEST(ChartViewKeys, BackspaceOnAnEmptyEditDeletesTheSelectedDrawing) {
  LumetraChartView view = view_with_bars();
  const auto [ok, line] =
      view.engine.restore_drawing(DrawingKind::trend_line, 0, {{1.0, 10.0}, {3.0, 11.0}}, "{}");
  ASSERT_TRUE(ok);
  edit_text(view, "");
  // The selected line and the edited text are two different drawings, which shows that it is the
  // selection that gets deleted.
  view.engine.select_drawing(line);
  EXPECT_EQ(view.on_key_down(key("backspace")), CONSUMED);
  EXPECT_EQ(view.engine.find_drawing(line), nullptr);
}

TEST(ChartViewKeys, NavigationKeysMoveTheTimeAxis) {
  struct Case {
    const char* name;
    ui::Modifiers modifiers;
    // Expected change of the right offset, in bars. A page is 160 bars, four fifths of the 200
    // that fit in the view.
    double delta;
  };
  const Case cases[] = {
      {"left", {}, -1.0},     {"right", {}, 1.0},     {"left", SHIFT, -10.0},
      {"right", SHIFT, 10.0}, {"pageup", {}, -160.0}, {"pagedown", {}, 160.0},
  };
  for (const Case& c : cases) {
    LumetraChartView view = view_with_bars();
    view.engine.time_scale.set_right_offset(-100.0);
    // Read back rather than assumed to be -100, so the check measures the key's own effect.
    const double before = view.engine.time_scale.right_offset();
    EXPECT_EQ(view.on_key_down(key(c.name, {}, c.modifiers)), CONSUMED) << c.name;
    EXPECT_DOUBLE_EQ(view.engine.time_scale.right_offset(), before + c.delta) << c.name;
  }

  LumetraChartView view = view_with_bars();
  const double spacing = view.engine.time_scale.bar_spacing();
  // Zooming in works from the unshifted key, and the underscore zooms out even though no shift is
  // reported with it.
  EXPECT_EQ(view.on_key_down(key("=")), CONSUMED);
  const double zoomed = view.engine.time_scale.bar_spacing();
  EXPECT_GT(zoomed, spacing);
  EXPECT_EQ(view.on_key_down(key("_")), CONSUMED);
  EXPECT_LT(view.engine.time_scale.bar_spacing(), zoomed);

  view.engine.time_scale.set_right_offset(-50.0);
  // Cleared first, so that the flag found set afterwards can be put down to the end key.
  view.layout_dirty = false;
  EXPECT_EQ(view.on_key_down(key("end")), CONSUMED);
  EXPECT_DOUBLE_EQ(view.engine.time_scale.right_offset(), 0.0);
  EXPECT_TRUE(view.layout_dirty);
  EXPECT_EQ(view.on_key_down(key("home")), CONSUMED);
  EXPECT_TRUE(view.initial_fit_done);

  // With no edit, selection or placement open, the editing keys have nothing to act on and are
  // handed on.
  for (const char* ignored : {"a", "f5", "delete", "backspace", "enter"})
    EXPECT_EQ(view.on_key_down(key(ignored)), PASSED) << ignored;
  // Scrolling and zooming leave the revision alone, whereas finishing a path below raises it.
  EXPECT_EQ(view.view_revision, 0U);
}

// Walks one placement through too few points, a removed point and completion. The points are
// written straight into the placement, so no pointer events are involved.
TEST(ChartViewKeys, PathToolKeysFinishAndShortenThePath) {
  LumetraChartView view = view_with_bars();
  view.select_drawing_tool(6);
  ASSERT_TRUE(view.engine.begin_placement(DrawingKind::path, std::nullopt));
  view.engine.placement->points = {DrawingPoint{1.0, 10.0}};
  // A single point makes no path yet, so enter is passed on and the placement stays open.
  EXPECT_EQ(view.on_key_down(key("enter")), PASSED);
  view.engine.placement->points.push_back(DrawingPoint{2.0, 11.0});
  view.engine.placement->points.push_back(DrawingPoint{3.0, 12.0});
  // Backspace drops the last of three points; the two that remain are enough for enter to finish.
  EXPECT_EQ(view.on_key_down(key("backspace")), CONSUMED);
  EXPECT_EQ(view.engine.placement->points.size(), 2U);
  (void)view.engine.set_drawing_mode(1);
  EXPECT_EQ(view.on_key_down(key("enter")), CONSUMED);
  EXPECT_EQ(view.engine.drawings.size(), 1U);
  EXPECT_EQ(view.active_tool, 0);
  // The mode was set to 1 just before enter, so finishing has to reset it along with the tool.
  EXPECT_EQ(view.engine.drawing_mode(), 0);
  EXPECT_EQ(view.view_revision, 1U);
}

// Escape works in two stages: the first press ends the text edit and drops its empty drawing, the
// second cancels the tool, the pending brush sample and the pointer.
TEST(ChartViewKeys, EscapeEndsEveryGesture) {
  LumetraChartView view = view_with_bars();
  view.select_drawing_tool(7);
  const std::uint32_t id = edit_text(view, "");
  view.pending_brush_sample = std::array<double, 2>{1.0, 2.0};
  view.engine.place_pointer(lumetracharts::engine::PointerPoint{5.0, 5.0});
  EXPECT_EQ(view.on_key_down(key("escape")), TYPED);
  EXPECT_EQ(view.engine.find_drawing(id), nullptr);
  EXPECT_EQ(view.on_key_down(key("escape")), CONSUMED);
  EXPECT_EQ(view.active_tool, 0);
  EXPECT_FALSE(view.pending_brush_sample.has_value());
  EXPECT_FALSE(view.engine.pointer().has_value());
}

TEST(ChartViewKeys, EscapeIsTheChartsOnlyWhenItHadSomethingToCancel) {
  // Left alone, Escape goes on to the window, which closes its menus.
  LumetraChartView idle = view_with_bars();
  // The pointer is cleared even though the key is passed on: hiding the crosshair does not count
  // as cancelling something.
  idle.engine.place_pointer(lumetracharts::engine::PointerPoint{5.0, 5.0});
  EXPECT_EQ(idle.on_key_down(key("escape")), PASSED);
  EXPECT_FALSE(idle.engine.pointer().has_value());

  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    void (*start)(LumetraChartView&);
  };
  const Case cases[] = {
      {"an armed tool", [](LumetraChartView& v) { v.select_drawing_tool(1); }},
      {"a placement",
       [](LumetraChartView& v) {
         v.select_drawing_tool(1);
         (void)v.engine.begin_placement(DrawingKind::trend_line, std::nullopt);
         // The tool is reset by hand so that the open placement alone must make escape count as
         // consumed.
         v.active_tool = 0;
       }},
      {"an axis drag", [](LumetraChartView& v) { v.gesture.state = PointerGesture::TimeAxisDrag{}; }},
      {"a brush sample",
       [](LumetraChartView& v) {
         v.pending_brush_sample = std::array<double, 2>{1.0, 2.0};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LumetraChartView view = view_with_bars();
    c.start(view);
    EXPECT_EQ(view.on_key_down(key("escape")), CONSUMED);
    EXPECT_EQ(view.active_tool, 0);
    EXPECT_FALSE(view.engine.placement.has_value());
    EXPECT_TRUE(view.gesture.none());
    // Nothing is left for a second press.
    EXPECT_EQ(view.on_key_down(key("escape")), PASSED);
  }
}

}  // namespace
}  // namespace torvelane::chart_integration
