/*
 * Tests the state behind a one-line text field. The first cases call InputState directly, without
 * a window; most others go through FieldHarness, which delivers keys, pointer and input method
 * events and repaints, so that a cached line and bounds exist. Text is UTF-8 and the state's
 * ranges count bytes, while the platform's ranges count UTF-16 units, so several cases use
 * characters whose two lengths differ.
 */
#include "native_ui/input_state.hpp"

#include <gtest/gtest.h>

#include "field_harness.hpp"
#include "native_ui/input_platform_handler.hpp"

namespace torvelane::native_ui {
namespace {

using testing::FieldHarness;
using Kind = InputEvent::Kind;

// One character in four bytes and two UTF-16 units, so mixing up the two counts shows.
constexpr std::string_view kEmoji = "\xF0\x9F\x98\x80";
// Three bytes and two code points that form one cluster, so the caret must not stop between them.
constexpr std::string_view kEAcuteDecomposed = "e\xCC\x81";  // e and a combining acute

TEST(InputState, ReplaceRangeFlattensMarksAndReportsChange) {
  struct Case {
    std::string_view name;
    std::string_view text;
    ByteRange selection;
    // Bytes of a composition still open, which are replaced in preference to the selection.
    std::optional<ByteRange> marked;
    // In UTF-16 units, unlike the two ranges above. When given, it alone decides what is replaced.
    std::optional<ui::Utf16Range> range;
    std::string_view insert;
    // Counted in UTF-16 units from the start of the inserted text, not of the field.
    std::optional<ui::Utf16Range> new_selection;
    bool mark;
    std::string_view expect_text;
    ByteRange expect_selection;
    std::optional<ByteRange> expect_marked;
    bool changed;
  };
  // In the relative case five bytes go in at byte 1. Units 3 and 2 are the end and the point
  // behind the emoji, bytes 5 and 4 of the insert; put in order and moved by 1 they give {5, 6}. A
  // bad byte grows into the three bytes of U+FFFD, so that caret lands at 1 + 3 = 4.
  const Case cases[] = {
      {"line breaks become spaces", "", {0, 0}, {}, {}, "a\r\nb\nc\r", {}, false, "a b c ", {6, 6}, {}, true},
      {"selection is replaced", "hello", {1, 4}, {}, {}, "EY", {}, false, "hEYo", {3, 3}, {}, true},
      {"marked text wins over the selection",
       "abcd",
       {0, 0},
       ByteRange{1, 3},
       {},
       "X",
       {},
       false,
       "aXd",
       {2, 2},
       {},
       true},
      {"a range wins over both",
       "abcd",
       {0, 4},
       ByteRange{1, 3},
       ui::Utf16Range{3, 4},
       "Z",
       {},
       false,
       "abcZ",
       {4, 4},
       {},
       true},
      {"mark covers exactly the inserted bytes",
       "ab",
       {1, 1},
       {},
       {},
       "\xC3\xA9t",
       ui::Utf16Range{1, 1},
       true,
       "a\xC3\xA9tb",
       {3, 3},
       ByteRange{1, 4},
       true},
      {"an empty mark leaves nothing marked",
       "ab",
       {0, 0},
       ByteRange{0, 1},
       {},
       "",
       {},
       true,
       "b",
       {0, 0},
       {},
       true},
      {"the same text is no change", "abc", {1, 2}, {}, {}, "b", {}, false, "abc", {2, 2}, {}, false},
      {"new selection is relative to the replacement",
       "xy",
       {1, 1},
       {},
       {},
       std::string_view("\xF0\x9F\x98\x80z"),
       ui::Utf16Range{3, 2},
       true,
       "x\xF0\x9F\x98\x80zy",
       {5, 6},
       ByteRange{1, 6},
       true},
      {"invalid bytes arrive as U+FFFD",
       "",
       {0, 0},
       {},
       {},
       "a\xFF",
       {},
       false,
       "a\xEF\xBF\xBD",
       {4, 4},
       {},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A bare state is enough here, as replace_range needs no window, context or painted line.
    InputState s;
    s.text = c.text;
    s.selection = c.selection;
    s.marked_range = c.marked;
    // The result tells whether the text differs, not whether anything moved: replacing b with b
    // returns false, yet the selection collapses to {2, 2}.
    EXPECT_EQ(s.replace_range(c.range, c.insert, c.new_selection, c.mark), c.changed);
    EXPECT_EQ(s.text, c.expect_text);
    EXPECT_EQ(s.selection, c.expect_selection);
    EXPECT_FALSE(s.selection_reversed);
    EXPECT_EQ(s.marked_range, c.expect_marked);
  }
}

TEST(InputState, SelectToKeepsTheAnchorAndReportsTheCaretSide) {
  InputState s;
  s.text = "abcdef";
  s.move_to(3);
  // The anchor is the end opposite the caret. Going from 3 to 1 gives {1, 3} reversed; going on to
  // 5 must turn around 3 and give {3, 5}, not {1, 5}.
  s.select_to(1);
  EXPECT_EQ(s.selection, (ByteRange{1, 3}));
  EXPECT_TRUE(s.selection_reversed);
  EXPECT_EQ(s.caret(), 1U);
  s.select_to(5);
  EXPECT_EQ(s.selection, (ByteRange{3, 5}));
  EXPECT_FALSE(s.selection_reversed);
  EXPECT_FALSE(s.selected_text() == std::nullopt);
  s.move_to(2);
  EXPECT_EQ(s.selected_text(), std::nullopt);
  EXPECT_EQ(s.index_for_x(50.0F), 0U) << "before the first paint";
}

TEST(InputState, SetTextMakesOneLineWithoutAnEvent) {
  FieldHarness f;
  f.edit([](InputState& s, InputState::Context&) { s.scroll_x = 30.0F; });
  f.edit([](InputState& s, InputState::Context& cx) { s.set_text("first\nsecond", cx); });
  EXPECT_EQ(f.state().text, "first second");
  // The flattened text has 12 bytes and the caret goes to its end.
  EXPECT_EQ(f.state().selection, (ByteRange{12, 12}));
  EXPECT_EQ(f.state().scroll_x, 0.0F);
  EXPECT_TRUE(f.events.empty());
}

// A start state, the keys pressed in order and the result. Offsets are bytes, and reversed means
// that the caret sits at the start of the selection.
struct KeyCase {
  std::string_view name;
  std::string_view text;
  ByteRange selection;
  bool reversed;
  std::vector<std::string_view> keys;
  std::string_view expect_text;
  ByteRange expect_selection;
  bool expect_reversed;
  bool changed;
};

TEST(InputState, KeysMoveSelectAndDeleteByGraphemes) {
  // The cases hold views into these two strings, so both must outlive the table. In accent the
  // cluster spans bytes 1 to 4, so right goes from 1 to 4; in emoji backspace goes from 5 to 1.
  const std::string accent = "a" + std::string(kEAcuteDecomposed) + "b";
  const std::string emoji = "x" + std::string(kEmoji);
  const KeyCase cases[] = {
      {"left collapses a selection to its start",
       "abcd",
       {0, 4},
       false,
       {"left"},
       "abcd",
       {0, 0},
       false,
       false},
      {"left moves one step", "abcd", {2, 2}, false, {"left"}, "abcd", {1, 1}, false, false},
      {"right collapses to the end", "abcd", {1, 3}, true, {"right"}, "abcd", {3, 3}, false, false},
      {"shift-left twice then shift-right",
       "abcd",
       {3, 3},
       false,
       {"shift-left", "shift-left", "shift-right"},
       "abcd",
       {2, 3},
       true,
       false},
      {"shift-left twice", "abcd", {3, 3}, false, {"shift-left", "shift-left"}, "abcd", {1, 3}, true, false},
      {"right skips a combining accent", accent, {1, 1}, false, {"right"}, accent, {4, 4}, false, false},
      {"home and shift-end", "abcd", {2, 2}, false, {"home", "shift-end"}, "abcd", {0, 4}, false, false},
      {"shift-home", "abcd", {2, 2}, false, {"shift-home"}, "abcd", {0, 2}, true, false},
      {"end", "abcd", {1, 1}, false, {"end"}, "abcd", {4, 4}, false, false},
      {"backspace at the start deletes nothing",
       "abcd",
       {0, 0},
       false,
       {"backspace"},
       "abcd",
       {0, 0},
       false,
       false},
      {"backspace removes a letter with its accent",
       accent,
       {4, 4},
       false,
       {"backspace"},
       "ab",
       {1, 1},
       false,
       true},
      {"backspace removes an emoji whole", emoji, {5, 5}, false, {"backspace"}, "x", {1, 1}, false, true},
      {"backspace removes the selection", "abcd", {1, 3}, false, {"backspace"}, "ad", {1, 1}, false, true},
      {"delete at the end deletes nothing", "abcd", {4, 4}, false, {"delete"}, "abcd", {4, 4}, false, false},
      {"delete removes the next cluster", accent, {1, 1}, false, {"delete"}, "ab", {1, 1}, false, true},
      {"ctrl-a selects all", "abcd", {2, 2}, false, {"ctrl-a"}, "abcd", {0, 4}, false, false},
  };
  FieldHarness f;
  f.focus();
  for (const KeyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // One field serves all cases, so text, selection and direction are set anew. Clearing the
    // events then drops the Focused one and earlier changes.
    f.set(c.text, c.selection, c.reversed);
    f.events.clear();
    for (std::string_view k : c.keys)
      f.key(k);
    EXPECT_EQ(f.state().text, c.expect_text);
    EXPECT_EQ(f.state().selection, c.expect_selection);
    EXPECT_EQ(f.state().selection_reversed, c.expect_reversed);
    const bool changed = std::count(f.events.begin(), f.events.end(), InputEvent{Kind::Changed}) > 0;
    EXPECT_EQ(changed, c.changed);
  }
}

TEST(InputState, EnterSubmitsWithItsModifiersAndConsumesTheKey) {
  FieldHarness f;
  f.focus();
  // Both enter and return submit. The event's two flags are ctrl and shift, in that order.
  f.key("ctrl-enter");
  f.key("shift-return");
  ASSERT_EQ(f.events.size(), 3U);  // Focused first
  EXPECT_EQ(f.events[0].kind, Kind::Focused);
  EXPECT_EQ(f.events[1], (InputEvent{Kind::Submit, true, false}));
  EXPECT_EQ(f.events[2], (InputEvent{Kind::Submit, false, true}));
  // A consumed key never arrives as text too.
  f.h.send(ui::KeyDownEvent{*ui::parse_keystroke("backspace"), "\b", false});
  f.h.send(ui::KeyDownEvent{*ui::parse_keystroke("a"), "a", false});
  EXPECT_EQ(f.state().text, "a");
}

TEST(InputState, ClipboardCopiesCutsAndPastesOneLine) {
  FieldHarness f;
  f.focus();
  ui::write_clipboard_text("untouched");
  f.set("hello world", {5, 5});
  f.key("ctrl-c");
  EXPECT_EQ(ui::read_clipboard_text(), "untouched") << "copy of an empty selection";
  f.set("hello world", {0, 5});
  f.key("ctrl-x");
  EXPECT_EQ(ui::read_clipboard_text(), "hello");
  EXPECT_EQ(f.state().text, " world");
  // CR LF counts as one break and gives one space, and the stray byte becomes U+FFFD. The cut left
  // the caret at 0, so the paste goes in ahead of the rest and reports one change.
  ui::write_clipboard_text("two\r\nlines\xFF");
  f.events.clear();
  f.key("ctrl-v");
  EXPECT_EQ(f.state().text, "two lines\xEF\xBF\xBD world");
  EXPECT_EQ(f.events, (std::vector<InputEvent>{{Kind::Changed}}));
  f.set("abc", {1, 2});
  f.key("ctrl-c");
  EXPECT_EQ(ui::read_clipboard_text(), "b");
}

TEST(InputState, PointerPlacesSelectsAndDragsTheCaret) {
  FieldHarness f;
  f.set("abcdefgh", {0, 0});
  const InputState& s = f.state();
  // Painting fills in both, and the frame inside set has done that.
  ASSERT_TRUE(s.cached_line && s.cached_bounds);
  // A copy, whereas s refers to the live state and shows each later change.
  const ui::Bounds b = *s.cached_bounds;
  const float y = b.top() + 5;
  const auto x_of = [&](std::size_t i) { return b.left() + s.cached_line->x_for_index(i); };

  // One pixel right of a boundary is still nearest to it, so the click lands on the index asked
  // for.
  f.h.click({x_of(3) + 1, y});
  f.h.frame();
  EXPECT_TRUE(s.focus_handle.is_focused(*f.h.window)) << "a press focuses the field";
  EXPECT_EQ(s.selection, (ByteRange{3, 3}));
  EXPECT_EQ(f.events.front().kind, Kind::Focused);

  f.h.send(ui::MouseDownEvent{ui::MouseButton::Left, {x_of(6) + 1, y}, {false, false, true}, 1});
  f.h.send(ui::MouseUpEvent{ui::MouseButton::Left, {x_of(6) + 1, y}, {}, 1});
  EXPECT_EQ(s.selection, (ByteRange{3, 6})) << "shift extends from the anchor";

  // The press sets the anchor at 1 and starts a drag; the move with the button held extends it to
  // 4.
  f.h.send(ui::MouseDownEvent{ui::MouseButton::Left, {x_of(1) + 1, y}, {}, 1});
  f.h.send(ui::MouseMoveEvent{{x_of(4) + 1, y}, ui::MouseButton::Left, {}});
  EXPECT_EQ(s.selection, (ByteRange{1, 4}));
  // Released outside the field: the drag ends there.
  f.h.send(ui::MouseUpEvent{ui::MouseButton::Left, {195, 35}, {}, 1});
  EXPECT_FALSE(s.selecting);
  f.h.send(ui::MouseMoveEvent{{x_of(7) + 1, y}, std::nullopt, {}});
  EXPECT_EQ(s.selection, (ByteRange{1, 4})) << "moving without a button changes nothing";

  // The last argument is the click count. With 2 the position no longer matters.
  f.h.send(ui::MouseDownEvent{ui::MouseButton::Left, {x_of(2), y}, {}, 2});
  EXPECT_EQ(s.selection, (ByteRange{0, 8})) << "a double click selects all";
  f.h.send(ui::MouseUpEvent{ui::MouseButton::Left, {x_of(2), y}, {}, 2});

  // Past the right edge of the field, and right of the last glyph's start.
  EXPECT_EQ(s.index_for_x(b.right() + 5), 8U);
  // index_for_x picks the nearest caret position, not the glyph under the point, and clamps at
  // both ends. Half a pixel before the end is nearest to 8.
  EXPECT_EQ(s.index_for_x(x_of(8) - 0.5F), 8U);
  EXPECT_EQ(s.index_for_x(b.left() - 3), 0U);
}

TEST(InputState, ASingleByteLineSplitsAtItsMiddle) {
  FieldHarness f;
  f.set("W", {0, 0});
  const InputState& s = f.state();
  const float left = s.cached_bounds->left();
  const float w = s.cached_line->width();
  // The line has two caret positions, 0 and 1, and three quarters across is nearer to the second.
  EXPECT_EQ(s.index_for_x(left + w * 0.75F), 1U);
  EXPECT_EQ(s.index_for_x(left + w * 0.25F), 0U);
}

TEST(InputState, FocusChangesAreReportedOnceAndBlurEndsAComposition) {
  FieldHarness f;
  f.focus();
  // Focusing a field that already has the focus reports nothing.
  f.focus();
  EXPECT_EQ(f.events, (std::vector<InputEvent>{{Kind::Focused}}));
  // Sets up an open composition and a drag by hand, so that the blur has something to end.
  f.edit([](InputState& s, InputState::Context&) {
    s.text = "abc";
    s.marked_range = ByteRange{0, 3};
    s.selecting = true;
  });
  f.h.window->blur();
  f.h.frame();
  EXPECT_EQ(f.events.back().kind, Kind::Blurred);
  EXPECT_FALSE(f.state().marked_range);
  EXPECT_FALSE(f.state().selecting);
}

TEST(InputState, ACompositionTypedThroughTheInputMethodIsCommitted) {
  FieldHarness f;
  f.focus();
  f.set("ab", {1, 1});
  EXPECT_TRUE(f.h.window->has_input_handler());
  // The input method composes two characters, moving its caret inside them.
  f.h.send(ui::TextEditingEvent{"\xE3\x81\x8B", 1, 0});
  f.h.frame();
  // This replaces the marked text of the first event. Start 1 and length 1 count characters:
  // behind the a and a first character of three bytes that is {4, 7}, inside the mark {1, 7}.
  f.h.send(ui::TextEditingEvent{"\xE3\x81\x8B\xE3\x82\x93", 1, 1});
  f.h.frame();
  EXPECT_EQ(f.state().text,
            "a\xE3\x81\x8B\xE3\x82\x93"
            "b");
  EXPECT_EQ(f.state().marked_range, (ByteRange{1, 7}));
  EXPECT_EQ(f.state().selection, (ByteRange{4, 7}));
  // The commit replaces the composition.
  f.h.send(ui::TextInputEvent{"\xE6\x84\x9F"});
  f.h.frame();
  EXPECT_EQ(f.state().text,
            "a\xE6\x84\x9F"
            "b");
  EXPECT_FALSE(f.state().marked_range);
  EXPECT_EQ(f.state().selection, (ByteRange{4, 4}));
  // Typed text with a line break arrives as a space.
  f.h.send(ui::TextInputEvent{"x\ny"});
  EXPECT_EQ(f.state().text,
            "a\xE6\x84\x9F"
            "x yb");
}

TEST(InputState, PlatformOperationsConvertUtf16AtTheBoundary) {
  FieldHarness f;
  f.focus();
  // In units a is 0, the emoji 1 and 2, and b is 3; in bytes a is 0, the emoji 1 to 4, and b is 5.
  // The long tail is there to overflow the field for the scroll checks.
  const std::string text = "a" + std::string(kEmoji) + "bcdefghijklmnopqrstuvwxyz0123456789";
  f.set(text, {0, 0});
  InputPlatformHandler handler(*f.state().cached_bounds, f.field);

  ui::Utf16Range adjusted;
  // Unit 2 falls inside the emoji's surrogate pair, so the range is widened to {1, 4} and handed
  // back through adjusted.
  EXPECT_EQ(handler.text_for_range({2, 4}, adjusted), std::string(kEmoji) + "b");
  EXPECT_EQ(adjusted, (ui::Utf16Range{1, 4}));
  // Ends given backwards are put in order: units 1 and 4 are bytes 1 and 6.
  handler.select_range({4, 1});
  EXPECT_EQ(f.state().selection, (ByteRange{1, 6}));
  EXPECT_FALSE(f.state().selection_reversed);
  EXPECT_EQ(handler.selected_text_range().range, (ui::Utf16Range{1, 4}));
  // The emoji takes four bytes but two units and the rest is ASCII, hence the difference of 2.
  EXPECT_EQ(handler.text_length(), text.size() - 2);

  // With no range and no mark the selection is replaced, here the emoji and b. What remains is
  // ASCII, so from here on units and byte offsets agree.
  handler.replace_and_mark_text_in_range(std::nullopt, "ka", ui::Utf16Range{2, 2});
  EXPECT_EQ(handler.marked_text_range(), (ui::Utf16Range{1, 3}));
  handler.unmark_text();
  EXPECT_FALSE(handler.marked_text_range());
  // Ending the mark keeps the text it covered.
  EXPECT_EQ(f.state().text.substr(0, 3), "aka");

  // The geometry follows the scroll of the last paint.
  f.edit([](InputState& s, InputState::Context&) { s.move_to(s.text.size()); });
  const InputState& s = f.state();
  ASSERT_GT(s.scroll_x, 0.0F);
  const auto at = handler.bounds_for_range({2, 3});
  ASSERT_TRUE(at);
  EXPECT_FLOAT_EQ(at->left(), s.cached_bounds->left() - s.scroll_x + s.cached_line->x_for_index(2));
  EXPECT_FLOAT_EQ(at->size.width, s.cached_line->x_for_index(3) - s.cached_line->x_for_index(2));
  // The view is scrolled to the end, so a point past the right edge resolves to the end of the
  // text.
  EXPECT_EQ(handler.character_index_for_point({s.cached_bounds->right() + 1, 0}), handler.text_length());
}

}  // namespace
}  // namespace torvelane::native_ui
