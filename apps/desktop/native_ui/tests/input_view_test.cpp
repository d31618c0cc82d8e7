/*
 * Drives a text field through a harness and checks what it draws, where its caret sits, how far it
 * scrolls, what it answers to the platform's text input and how its border and description follow
 * its state. Edits go into an InputState, and the expectations then read the line, bounds and
 * scroll offset it has cached. Those belong to a drawn frame, so a test that sends keys or blurs
 * through f.h calls frame() before it reads them.
 */
#include "native_ui/input.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "field_harness.hpp"
#include "native_ui/input_platform_handler.hpp"
#include "test_support.hpp"

namespace torvelane::native_ui {
namespace {

using testing::FieldHarness;

TEST(TextInputElement, DimsThePlaceholderAndUnderlinesTheComposition) {
  FieldHarness f;
  f.edit([](InputState& s, InputState::Context&) { s.placeholder = "Search"; });
  ASSERT_TRUE(f.state().cached_line);
  EXPECT_EQ(f.state().cached_line->text(), "Search");
  ASSERT_FALSE(f.state().cached_line->runs().empty());
  EXPECT_NEAR(f.state().cached_line->runs()[0].color.a, 0.48F, 1e-6);

  // marked is a byte range in the text, and underlines is how many underline decorations the drawn
  // line must carry for it.
  struct Case {
    ByteRange marked;
    std::size_t underlines;
  };
  // Middle, start and end of the text; a mark past the text is not drawn.
  const Case cases[] = {{{2, 4}, 1}, {{0, 2}, 1}, {{4, 6}, 1}, {{4, 9}, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marked.start);
    // marked_range is assigned directly, after the text, so a case can hold a range the text does
    // not cover: {4, 9} over the six bytes of "abcdef".
    f.edit([&](InputState& s, InputState::Context& cx) {
      s.set_text("abcdef", cx);
      s.marked_range = c.marked;
    });
    const ui::ShapedLine& line = *f.state().cached_line;
    std::size_t underlines = 0;
    for (const ui::LineDecoration& d : line.decorations()) {
      if (d.kind != ui::LineDecoration::Kind::Underline)
        continue;
      ++underlines;
      EXPECT_FLOAT_EQ(d.thickness, 1.0F);
      // Decorations are placed in the line's own coordinates, so a mark of {2, 4} starts at the x
      // of byte 2 and is as wide as the distance to byte 4.
      EXPECT_NEAR(d.x, line.x_for_index(c.marked.start), 0.01);
      EXPECT_NEAR(d.width, line.x_for_index(c.marked.end) - line.x_for_index(c.marked.start), 0.01);
    }
    EXPECT_EQ(underlines, c.underlines);
  }
}

TEST(TextInputElement, KeepsTheCaretInsideByScrollingOrCentring) {
  FieldHarness f({200, 40}, 60.0F);
  f.focus();
  const std::string longer = "abcdefghijklmnopqrstuvwxyz";
  f.edit([&](InputState& s, InputState::Context& cx) { s.set_text(longer, cx); });
  // s is a reference and follows the later edits, while width and line_width are copies of this
  // first layout.
  const InputState& s = f.state();
  const float width = s.cached_bounds->size.width;
  const float line_width = s.cached_line->width();
  ASSERT_GT(line_width, width);
  // set_text leaves the caret at the end of the text, so the field scrolls by the overflow plus 2:
  // a line of 180 in a field of 60 would give 122.
  EXPECT_FLOAT_EQ(s.scroll_x, line_width - width + 2.0F) << "the caret 2 px inside the right edge";
  f.key("home");
  EXPECT_EQ(s.scroll_x, 0.0F);
  f.edit([](InputState& st, InputState::Context&) { st.move_to(20); });
  // Byte 3 has to lie left of the view here, or moving to it would need no scrolling and the next
  // check would prove nothing.
  ASSERT_GT(s.scroll_x, s.cached_line->x_for_index(3));
  f.edit([](InputState& st, InputState::Context&) { st.move_to(3); });
  EXPECT_FLOAT_EQ(s.scroll_x, s.cached_line->x_for_index(3)) << "the caret at the left edge";

  // Centred while it fits; scrolling again once it does not.
  f.edit([](InputState& st, InputState::Context& cx) {
    st.centered = true;
    st.set_text("ab", cx);
  });
  EXPECT_EQ(s.scroll_x, 0.0F);
  // Centred text starts half the spare width in from the left edge. Points 0.2 px inside its two
  // ends must map to offsets 0 and 2, which shows that hit testing takes the same shift into
  // account.
  const float centring = (width - s.cached_line->width()) * 0.5F;
  EXPECT_EQ(s.index_for_x(s.cached_bounds->left() + centring + 0.2F), 0U);
  EXPECT_EQ(s.index_for_x(s.cached_bounds->left() + centring + s.cached_line->width() - 0.2F), 2U);
  f.edit([&](InputState& st, InputState::Context& cx) { st.set_text(longer, cx); });
  EXPECT_GT(s.scroll_x, 0.0F);
}

TEST(TextInputElement, ALongTextDrawsWhatIsInViewAndAnswersAsTheWholeLine) {
  // 20 kB of words with accents, Russian (a fallback face) and an emoji.
  std::string text;
  // The Russian word is tested for first, so at i = 38, where both remainders match, it wins over
  // the accented one. The mix repeats only after 77 words.
  for (int i = 0; text.size() < 20000; ++i)
    text += i % 7 == 3    ? "\xD1\x86\xD0\xB5\xD0\xBD\xD0\xB0 "
            : i % 11 == 5 ? "r\xC3\xA9sistance \xF0\x9F\x98\x80 "
                          : "BTC-PERP 43125.5 AVAX ";
  FieldHarness f;
  f.focus();
  f.set(text, {text.size(), text.size()});
  // Used by the ctrl-v step. The expectations are built from s.text after the paste, so this test
  // does not itself say what becomes of the line break.
  ui::write_clipboard_text("Tyre WAVE\nTo");
  const InputState& s = f.state();
  // The steps run on one field, each starting from what the last one left, so their order matters:
  // the view goes from the end to the start and back, and shift-left makes the selection that
  // backspace then removes.
  const std::string_view steps[] = {"type", "backspace", "home",       "type",      "right",  "ctrl-v",
                                    "end",  "left",      "shift-left", "backspace", "delete", "type"};
  for (const std::string_view step : steps) {
    SCOPED_TRACE(step);
    if (step == "type")
      f.h.send(ui::TextInputEvent{"V"});
    else
      f.h.key(step);
    f.h.frame();
    ASSERT_TRUE(s.cached_line && s.cached_bounds);
    // Shaping over 20,000 bytes for a narrow view would be waste, so the cached line may hold just
    // a part near the view.
    EXPECT_LT(s.cached_line->text().size(), 1000U) << "drew " << s.cached_line->text().size() << " bytes";

    // What the field answers must be what the whole line shaped at once
    // gives: the caret's place, the glyph under the pointer, UTF-16 offsets.
    ui::TextRun run;
    // One run spans the whole text. Its font and the size 14 have to agree with the field's own,
    // or the two layouts could not be compared.
    run.len = s.text.size();
    run.font = ui::Font{"HK Grotesk", {}, 400, ui::FontStyle::Normal};
    run.color = ui::black();
    const auto whole = f.h.window->text_system().shape_line(s.text, 14, std::span(&run, 1));
    ASSERT_TRUE(whole.has_value());
    const ui::Bounds b = *s.cached_bounds;
    InputPlatformHandler handler(b, f.field);
    // The text walk, against which the layout's search is checked.
    const ui::Utf16Range selection{offset_to_utf16(s.text, s.selection.start),
                                   offset_to_utf16(s.text, s.selection.end)};
    EXPECT_EQ(handler.selected_text_range().range, selection);
    EXPECT_EQ(handler.text_length(), offset_to_utf16(s.text, s.text.size()));
    // An empty range at the selection's end asks for the caret's own rectangle.
    const auto caret = handler.bounds_for_range({selection.end, selection.end});
    ASSERT_TRUE(caret);
    // The whole line's pen adds 20,000 advances in floats and the chunks add
    // them in another order: far along the line the two part by a little.
    const auto tolerance = [](float x) { return 0.02F + std::abs(x) * 1e-6F; };
    // Whole-line x becomes window x by taking off the scroll and adding the field's left edge:
    // with left 10, scroll 100 and a caret at 130 in the line, the caret shows at 40.
    const float caret_x = b.left() - s.scroll_x + whole->x_for_index(s.selection.end);
    EXPECT_NEAR(caret->left(), caret_x, tolerance(s.scroll_x));
    EXPECT_GE(caret->left(), b.left() - 0.05F) << "the caret stays in view";
    EXPECT_LE(caret->left(), b.right() + 0.05F);
    for (float x = b.left() + 1.5F; x < b.right(); x += 9.0F) {
      const float local = x - b.left() + s.scroll_x;
      // Stays the answer when no glyph starts at or after the point, which means the end of the
      // text.
      std::size_t expected = s.text.size();
      float previous_x = 0.0F;
      std::size_t previous_index = 0;
      float closeness = std::numeric_limits<float>::max();  // how near the choice came to going the other way
      bool done = false;
      for (const ui::ShapedRun& r : whole->runs()) {
        for (const ui::ShapedGlyph& g : r.glyphs) {
          // The first glyph at or right of the point competes with the one before it, and the
          // nearer start wins, a tie going to the earlier. With starts at 10 and 18, a point at 13
          // picks the earlier and one at 15 the later.
          if (!done && g.x >= local) {
            expected = (g.x - local) < (local - previous_x) ? g.index : previous_index;
            // Two things could flip the choice: the point crossing this glyph's start, or crossing
            // the midpoint. For starts 10 and 18 and a point at 13 that is min(5, |5 - 3|) = 2.
            closeness = std::min(g.x - local, std::abs((g.x - local) - (local - previous_x)));
            done = true;
          }
          previous_x = g.x;
          previous_index = g.index;
        }
      }
      // Points where float rounding alone could tip the choice are skipped. With no glyph found,
      // closeness is still the largest float and the check runs.
      if (closeness > 2 * tolerance(local)) {
        EXPECT_EQ(s.index_for_x(x), clamp_to_char_boundary(s.text, expected)) << x;
      }
    }
  }
}

TEST(TextInputElement, RegistersWithTheTextInputOnlyWhileFocused) {
  FieldHarness f;
  EXPECT_FALSE(f.h.window->has_input_handler());
  f.focus();
  EXPECT_TRUE(f.h.window->has_input_handler());
  f.h.window->blur();
  // The check for the handler comes after a new frame, since drawing is what brings the
  // registration in line with the focus.
  f.h.frame();
  EXPECT_FALSE(f.h.window->has_input_handler());
  f.h.send(ui::TextInputEvent{"x"});
  EXPECT_EQ(f.state().text, "") << "an unfocused field takes no text";
}

TEST(InputView, DescribesItselfAndFramesItsBorderByFocus) {
  FieldHarness f;
  ui::UiWindow& w = *f.h.window;
  const auto described = [&] {
    // Renders the state directly and returns a copy of the description, because the element dies
    // with the lambda. The cast relies on render() giving a Div as its outermost element.
    return f.field.update([&](InputState& s, InputState::Context& cx) {
      ui::AnyElement e = s.render(w, cx);
      return *static_cast<ui::Div*>(e.get())->accessibility_info();
    });
  };
  EXPECT_EQ(described().name, "Text input");
  EXPECT_EQ(described().role, ui::AccessRole::EditableText);
  f.edit([](InputState& s, InputState::Context& cx) {
    s.placeholder = "Symbol";
    s.set_text("BTC", cx);
  });
  EXPECT_EQ(described().name, "Symbol");
  EXPECT_EQ(described().value, "BTC");

  // render() consumes the Input, so each call builds a new one over the same field; a change of
  // focus between calls therefore shows in the result.
  const auto border = [&](bool bordered, bool strong) {
    Input in(f.field);
    in.bordered = bordered;
    in.focus_ring = true;
    in.strong_border = strong;
    ui::Div d = std::move(in).render(w);
    return std::pair(d.style_ref().border_color, d.style_ref().border_widths.top);
  };
  // Border alpha is a share of the window's text alpha: with an ink of 1 it goes from 0.25
  // unfocused to 0.65 focused.
  const float ink = w.text_style().color.a;
  EXPECT_FLOAT_EQ(border(true, false).first.a, ink * 0.25F);
  EXPECT_EQ(border(true, true).second, 2.0F);
  EXPECT_EQ(border(false, true).second, 0.0F) << "a strong border needs a border";
  f.focus();
  EXPECT_FLOAT_EQ(border(true, false).first.a, ink * 0.65F);
  EXPECT_EQ(border(true, false).second, 1.0F);
}

TEST(InputView, Screenshot) {
  ui::Entity<InputState> placeholder;
  ui::Entity<InputState> selected;
  ui::Entity<InputState> composing;
  ui::testing::Harness h(
      [&](ui::UiWindow& w) {
        // The builder may run for many frames, but the fields must be created once, or text and
        // focus would be lost. Testing one entity is enough as all three are made together.
        if (!placeholder) {
          placeholder = create_input_entity(w);
          selected = create_input_entity(w);
          composing = create_input_entity(w);
        }
        ui::Div root = ui::div();
        root.flex_col().gap(ui::px(8)).p(ui::px(10)).bg(ui::white()).size(ui::px(240), ui::px(130));
        root.style([](ui::Style& s) {
          s.text.color = ui::hsla_from_packed(0x141414FF);
          s.text.font_family = "HK Grotesk";
          s.text.font_size = ui::px(14);
        });
        for (const auto& field : {placeholder, selected, composing}) {
          Input in(field);
          in.bordered = true;
          in.padded = true;
          in.focus_ring = true;
          in.fill = true;
          root.child(ui::div().h(ui::px(30)).flex().child(std::move(in)));
        }
        return ui::into_element(std::move(root));
      },
      {240, 130});
  placeholder.update([](InputState& s, InputState::Context&) { s.placeholder = "Search markets"; });
  selected.update([](InputState& s, InputState::Context& cx) {
    s.set_text("BTC-PERP order", cx);
    // Bytes 4 to 8 are "PERP".
    s.selection = {4, 8};
  });
  composing.update([&](InputState& s, InputState::Context& cx) { s.set_text("ETH", cx); });
  // Composition reaches the focused field, and the frame after focusing lets it register before
  // the event is sent.
  composing.read().focus_handle.focus(*h.window);
  h.frame();
  h.send(ui::TextEditingEvent{"\xC3\xA9t\xC3\xA9", 3, 0});
  const ui::RgbaImage shot = ui::testing::screenshot(h.window->window(), "input_fields");
  ASSERT_GT(shot.width, 0U);
  // The composed text takes 2 + 1 + 2 = 5 bytes and goes in after the three of "ETH", so the mark
  // runs from 3 to 8.
  EXPECT_EQ(composing.read().marked_range, (ByteRange{3, 8}));
}

}  // namespace
}  // namespace torvelane::native_ui
