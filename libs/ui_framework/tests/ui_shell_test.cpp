// Text entry through the platform's text input, the application-drawn title
// bar, close and quit handling, and where tooltips land near the edges.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "ui_framework/elements.hpp"
#include "ui_framework/text_input.hpp"
#include "ui_harness.hpp"

namespace torvelane::ui {
namespace {

using namespace std::chrono_literals;
using testing::app;
using testing::Harness;

// Records what the platform asked of the field.
struct RecordingField final : InputHandler {
  // One entry for each call that changes text, in order of arrival; this is what the test
  // compares.
  std::vector<std::string> log;
  // Stands in for the composition range, which the window can read back between calls.
  std::optional<Utf16Range> marked;
  // The field stores no text, so its queries about selection, contents and geometry give empty
  // answers.
  Utf16Selection selected_text_range() override { return {}; }
  std::optional<Utf16Range> marked_text_range() override { return marked; }
  std::string text_for_range(Utf16Range range, Utf16Range& adjusted) override {
    adjusted = range;
    return {};
  }
  void replace_text_in_range(std::optional<Utf16Range>, std::string_view text) override {
    log.push_back("insert " + std::string(text));
    // Inserting text commits the composition, so nothing stays marked.
    marked.reset();
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view text,
                                      std::optional<Utf16Range> selection) override {
    std::string entry = "mark " + std::string(text);
    // The selection is written only when one is passed, so the log tells "no selection" from an
    // empty one: "mark ni 2..2" has a caret, "mark " has none.
    if (selection)
      entry += " " + std::to_string(selection->start) + ".." + std::to_string(selection->end);
    log.push_back(entry);
    // size() counts bytes, which equals UTF-16 units for the plain ASCII compositions sent here.
    // Empty text means the composition was withdrawn, so nothing is marked.
    marked = text.empty() ? std::nullopt : std::optional<Utf16Range>(Utf16Range{0, text.size()});
  }
  void unmark_text() override { marked.reset(); }
  std::optional<Bounds> bounds_for_range(Utf16Range) override { return std::nullopt; }
  std::size_t character_index_for_point(Point) override { return 0; }
  void select_range(Utf16Range) override {}
  Bounds element_bounds() override { return {}; }
  std::size_t text_length() override { return 0; }
};

struct Undo : ActionBase<Undo> {
  static constexpr std::string_view NAME = "torvelane::Undo";
};

// Text goes to a field only if it has the focus and was painted with it, and a key's text only if
// no action or listener used the key. The log is compared in full, so an unwanted entry fails the
// test just as a missing one does.
TEST(UiShell, TextInputReachesOnlyTheFocusedFieldAndOnlyKeysNobodyTook) {
  // Shared with the window, so the test can read the log at any time.
  auto field = std::make_shared<RecordingField>();
  FocusHandle field_focus;
  FocusHandle button_focus;
  int button_clicks = 0;
  int undos = 0;
  Harness h([&](UiWindow& w) {
    // Handles come from the window, so they are made in the first build and reused afterwards; the
    // focus given in one frame then still matches the elements of the next.
    if (!field_focus) {
      field_focus = w.focus_handle();
      field_focus.tab_stop(true);
      button_focus = w.focus_handle();
      button_focus.tab_stop(true);
    }
    Div root = div();
    // Sits on the root, above the field, so the action is heard here while the field has the
    // focus.
    root.flex_row().on_action<Undo>([&](const Undo&, UiWindow&) { ++undos; });
    root.child(
        div()
            .id(ElementId::named("field"))
            .size(px(100), px(20))
            .track_focus(field_focus)
            .on_key_down([](const KeyDownEvent& e, UiWindow&, EventControl& c) {
              // Makes "left" a key the field handles by itself; later checks rely on its text then
              // being withheld.
              if (e.keystroke.key == "left")
                c.stop_propagation();
            })
            .child(canvas<int>([](Bounds, UiWindow&) { return 0; },
                               [&](Bounds, int&, UiWindow& win) { win.handle_input(field_focus, field); })
                       .size(px(100), px(20))));
    // Follows the field in the row, at x 100 to 140, so a click at (10, 10) reaches the field and
    // not the button.
    root.child(div()
                   .id(ElementId::named("button"))
                   .size(px(40), px(20))
                   .track_focus(button_focus)
                   .on_click([&](const ClickEvent&, UiWindow&) { ++button_clicks; }));
    return into_element(std::move(root));
  });
  {
    std::vector<KeyBinding> bindings;
    bindings.push_back(*KeyBinding::make<Undo>("ctrl-z"));
    h.ui.keymap().add(std::move(bindings));
  }
  // Sends the key and its text in a single event, with no separate text event, so any insertion
  // comes from the window passing on the key's own text.
  const auto typed = [&](std::string_view keystroke, std::string text) {
    h.send(KeyDownEvent{*parse_keystroke(keystroke), std::move(text), false});
  };

  typed("a", "a");
  EXPECT_TRUE(field->log.empty()) << "nothing is focused";

  h.click({10, 10});
  EXPECT_FALSE(h.window->takes_text_input(field_focus)) << "focused but not painted since";
  // Painting calls handle_input again, this time with the field focused, and that connects the
  // two.
  h.frame();
  EXPECT_TRUE(h.window->has_input_handler());
  EXPECT_TRUE(h.window->takes_text_input(field_focus));
  EXPECT_FALSE(h.window->takes_text_input(button_focus));
  // Of the next five keys, "a", the space and "B" are typed. "left" is stopped by the listener and
  // "ctrl-z" becomes the Undo action, so neither leaves an entry.
  typed("a", "a");
  typed("space", " ");
  typed("left", "");
  typed("shift-b", "B");
  typed("ctrl-z", "z");  // an action took the key
  // A tab arriving as text is not typed either: the expected log has no entry for it.
  h.send(TextInputEvent{"\t"});
  EXPECT_EQ(undos, 1);
  // A key listener that takes the key keeps its text out of the field too.
  h.send(KeyDownEvent{*parse_keystroke("left"), "\xE2\x86\x90", false});

  // The input method's composition, then its commit.
  h.send(TextEditingEvent{"ni", 2, 0});
  // An empty composition reaches the field as empty text with no selection, hence the bare "mark "
  // in the log.
  h.send(TextEditingEvent{"", 0, 0});
  // The numbers are a start and a length, while the field gets a start and an end: 1 and 2 become
  // 1..3, as 2 and 0 became 2..2 above.
  h.send(TextEditingEvent{"nih", 1, 2});
  h.send(TextInputEvent{"\xE4\xBD\xA0"});
  EXPECT_EQ(field->log, (std::vector<std::string>{"insert a", "insert  ", "insert B", "mark ni 2..2", "mark ",
                                                  "mark nih 1..3", "insert \xE4\xBD\xA0"}));

  // Once the focus moves on, the field hears nothing, even before it has
  // painted again; Space clicks the focused button instead of typing.
  field->log.clear();
  // Moves the focus without a frame in between, so the field's handler from the last paint is
  // still the latest one registered.
  h.window->focus(button_focus);
  EXPECT_FALSE(h.window->takes_text_input(field_focus));
  h.send(TextInputEvent{"q"});
  typed("space", " ");
  h.frame();
  // The canvas still calls handle_input for the field in this frame, but as the field is not
  // focused, the window ends up with no handler.
  EXPECT_FALSE(h.window->has_input_handler());
  typed("x", "x");
  h.send(TextInputEvent{"y"});
  EXPECT_TRUE(field->log.empty());
  EXPECT_EQ(button_clicks, 1);
}

struct Save : ActionBase<Save> {
  static constexpr std::string_view NAME = "torvelane::Save";
};
struct Kill : ActionBase<Kill> {
  static constexpr std::string_view NAME = "torvelane::Kill";
};

// A field whose handler is made afresh by each paint, as text fields make
// theirs, and whose typing runs the loop (drawing the next frame, which
// registers the next handler) before it records what was typed.
struct LoopingField final : InputHandler {
  // The log and the frame counter belong to the test, because this object may be dropped soon
  // after a call on it ends.
  std::vector<std::string>* log = nullptr;
  int* builds = nullptr;
  UiWindow* window = nullptr;
  std::string name;
  // Asks for a redraw and runs the loop until the build counter rises, so by its return another
  // frame has been built and a newer field may have taken this one's place. The 5 s limit turns a
  // frame that never comes into a failure and not a hang.
  void run_a_frame() {
    const int before = *builds;
    window->refresh();
    EXPECT_TRUE(testing::app().run_until(foundation::Deadline::after(std::chrono::seconds(5)),
                                         [&] { return *builds > before; }));
  }
  Utf16Selection selected_text_range() override { return {}; }
  std::optional<Utf16Range> marked_text_range() override { return std::nullopt; }
  std::string text_for_range(Utf16Range range, Utf16Range& adjusted) override {
    adjusted = range;
    return {};
  }
  void replace_text_in_range(std::optional<Utf16Range>, std::string_view text) override {
    // The frame comes first on purpose: the next line then reads the log pointer and the name from
    // this object, which works only if the window keeps it alive for the whole call.
    run_a_frame();
    log->push_back(name + " took " + std::string(text));
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view text,
                                      std::optional<Utf16Range>) override {
    run_a_frame();
    log->push_back(name + " marked " + std::string(text));
  }
  void unmark_text() override {}
  std::optional<Bounds> bounds_for_range(Utf16Range) override { return std::nullopt; }
  std::size_t character_index_for_point(Point) override { return 0; }
  void select_range(Utf16Range) override {}
  Bounds element_bounds() override { return {}; }
  std::size_t text_length() override { return 0; }
};

// Both entry points, plain text and composition, are tried, as each is a separate call into the
// handler.
TEST(UiShell, AFieldThatRunsTheLoopWhileTakingTextOutlivesItsFrame) {
  std::vector<std::string> log;
  int builds = 0;
  FocusHandle focus;
  Harness h([&](UiWindow& w) {
    if (!focus)
      focus = w.focus_handle();
    // Copied into the paint callback, so each field carries the number of the frame that made it
    // and the log shows which one took the text.
    const int frame = ++builds;
    return into_element(div()
                            .size(px(100), px(20))
                            .track_focus(focus)
                            .child(canvas<int>([](Bounds, UiWindow&) { return 0; },
                                               [&log, &builds, &focus, frame](Bounds, int&, UiWindow& win) {
                                                 auto field = std::make_shared<LoopingField>();
                                                 field->log = &log;
                                                 field->builds = &builds;
                                                 field->window = &win;
                                                 // Long enough to live on the heap, so it dies with its
                                                 // handler.
                                                 field->name =
                                                     "the field painted in frame " + std::to_string(frame);
                                                 // The only reference is moved into the window; the
                                                 // test keeps none, so the field's life depends
                                                 // wholly on the window.
                                                 win.handle_input(focus, std::move(field));
                                               })
                                       .size(px(100), px(20))));
  });
  h.window->focus(focus);
  // The handler is taken up when a focused field is painted, so the frame has to come after the
  // focus.
  h.frame();
  // The number of the latest frame, whose field receives the next event.
  const int painted = builds;
  h.send(TextInputEvent{"a"});
  // Typing "a" drew one more frame, so this event goes to the field made there. If painted is 2,
  // "a" is logged by frame 2 and "ni" by frame 3.
  h.send(TextEditingEvent{"ni", 2, 0});
  const std::string first = "the field painted in frame " + std::to_string(painted);
  const std::string second = "the field painted in frame " + std::to_string(painted + 1);
  EXPECT_EQ(log, (std::vector<std::string>{first + " took a", second + " marked ni"}));
}

// "ctrl-k" is both a complete binding and the start of a longer one, so pressing it alone can't be
// settled at once.
TEST(UiShell, KeySequencesWaitForTheirNextChordAndOtherwiseMeanTheirStart) {
  std::vector<std::string> log;
  Harness h([&](UiWindow&) {
    return into_element(div()
                            .size(px(50), px(50))
                            .on_action<Save>([&](const Save&, UiWindow&) { log.push_back("save"); })
                            .on_action<Kill>([&](const Kill&, UiWindow&) { log.push_back("kill"); })
                            .on_key_down([&](const KeyDownEvent& e, UiWindow&, EventControl&) {
                              const bool ctrl = e.keystroke.modifiers.control;
                              // Plain keys are logged beside the actions, which shows whether a
                              // key was used up by a binding or passed on.
                              log.push_back("key " + std::string(ctrl ? "ctrl-" : "") + e.keystroke.key);
                            }));
  });
  std::vector<KeyBinding> bindings;
  // The double space between the chords is deliberate: it has to read as a single separator.
  bindings.push_back(*KeyBinding::make<Save>("ctrl-k  ctrl-s"));
  bindings.push_back(*KeyBinding::make<Kill>("ctrl-k"));
  h.ui.keymap().add(std::move(bindings));

  h.key("ctrl-k");
  EXPECT_TRUE(log.empty()) << "waits for the next chord";
  h.key("ctrl-s");
  EXPECT_EQ(log, (std::vector<std::string>{"save"}));

  log.clear();
  h.key("ctrl-k");
  // "a" does not continue the sequence, so the held "ctrl-k" first runs as Kill and "a" is then
  // handled as an ordinary key, in that order.
  h.key("a");
  EXPECT_EQ(log, (std::vector<std::string>{"kill", "key a"}));

  log.clear();
  h.key("ctrl-k");
  // No further key comes, so the wait has to end by itself within 3 s and settle on the shorter
  // binding.
  EXPECT_TRUE(app().run_until(foundation::Deadline::after(3s), [&] { return !log.empty(); }));
  EXPECT_EQ(log, (std::vector<std::string>{"kill"}));
  // With nothing pending, "ctrl-s" alone matches no binding and reaches the listener as a plain
  // key.
  h.key("ctrl-s");
  EXPECT_EQ(log, (std::vector<std::string>{"kill", "key ctrl-s"})) << "the sequence ended with its time";

  EXPECT_EQ(parse_keystrokes(" ").error(), KeystrokeError::Empty);
  EXPECT_EQ(parse_keystrokes("ctrl-k bogus-x").error(), KeystrokeError::UnknownModifier);
}

// The bar is 300 px wide: the drag area fills x 0 to 220, maximise takes 220 to 260 and close 260
// to 300. The points below follow from these numbers.
TEST(UiShell, ControlAreasDragTheWindowAndItsButtonsRunThroughTheCloseHandlers) {
  WindowOptions options;
  options.size = {300, 100};
  // Leaves the title bar to the application, which marks its own areas for dragging and for the
  // buttons.
  options.titlebar.appears_transparent = true;
  options.minimizable = false;
  Harness h(
      [&](UiWindow&) {
        Div bar = div();
        bar.flex_row().size(relative(1), px(30));
        bar.child(div().grow().h(relative(1)).window_control_area(WindowControlArea::Drag));
        for (const auto area : {WindowControlArea::Maximize, WindowControlArea::Close})
          bar.child(div()
                        .id(ElementId::numbered_as("window_button", static_cast<std::uint64_t>(area)))
                        .size(px(40), relative(1))
                        .window_control_area(area));
        return into_element(div().size(relative(1), relative(1)).child(std::move(bar)));
      },
      options);
  Window& window = h.window->window();
  struct Case {
    Point at;
    WindowHit hit;
  };
  // The buttons report Normal so that their clicks arrive as ordinary input. The last two points
  // show that the resize edge wins: (100, 2) lies in the drag area too but gives ResizeTop.
  for (const Case& c :
       {Case{{100, 15}, WindowHit::Drag}, Case{{240, 15}, WindowHit::Normal},
        Case{{280, 15}, WindowHit::Normal}, Case{{100, 60}, WindowHit::Normal},
        Case{{100, 2}, WindowHit::ResizeTop}, Case{{298, 98}, WindowHit::ResizeBottomRight}}) {
    SCOPED_TRACE(::testing::Message() << c.at.x << "," << c.at.y);
    EXPECT_EQ(window.hit_test(c.at), c.hit);
  }
  EXPECT_FALSE(window.window_controls().minimize);
  EXPECT_TRUE(window.window_controls().maximize);

  std::vector<std::string> asked;
  bool allow = false;
  // The subscription is kept in a local because the handler has to stay registered through all
  // three attempts.
  Subscription first = h.window->on_should_close([&](UiWindow&) {
    asked.push_back("first");
    return allow;
  });
  Subscription second = h.window->on_should_close([&](UiWindow&) {
    asked.push_back("second");
    return true;
  });
  // Looks the window up by id and not through h.window, which must not be used once the window has
  // closed.
  const auto closing = [&] { return app().window(h.id) == nullptr; };
  h.click({280, 15});
  // Gives a wrongly accepted close 100 ms to take effect before the window is checked.
  app().run_until(foundation::Deadline::after(100ms), closing);
  EXPECT_FALSE(closing()) << "vetoed";
  // A refusal ends the round: the second handler is not asked.
  EXPECT_EQ(asked, (std::vector<std::string>{"first"}));

  // Pressed on the button but released off it: nothing.
  allow = true;
  // The press is on the close button, but the release at x = 200 is over the drag area, so no
  // click results and no handler runs.
  h.send(MouseDownEvent{MouseButton::Left, {280, 15}, {}, 1});
  h.send(MouseUpEvent{MouseButton::Left, {200, 15}, {}, 1});
  EXPECT_EQ(asked.size(), 1U);

  h.click({280, 15});
  // Now that the first handler agrees, the second is asked as well, and the window closes only
  // after both have said yes.
  EXPECT_EQ(asked, (std::vector<std::string>{"first", "first", "second"}));
  EXPECT_TRUE(app().run_until(foundation::Deadline::after(2s), closing));
}

TEST(UiShell, ADoubleClickOnTheCaptionMaximisesOrRestoresButNotOnTheTabsAndButtonsBesideIt) {
  WindowOptions options;
  options.size = {300, 100};
  options.titlebar.appears_transparent = true;
  std::vector<std::string> clicked;
  Harness h(
      [&](UiWindow&) {
        // The name is captured as a view by value; it points at a string literal, so it stays
        // valid for as long as the listener does.
        const auto clickable = [&](std::string_view name, float width) {
          Div d = div();
          d.id(ElementId::named(name))
              .size(px(width), relative(1))
              .on_click([&clicked, name](const ClickEvent&, UiWindow&) { clicked.emplace_back(name); });
          return d;
        };
        Div bar = div();
        bar.flex_row().size(relative(1), px(30));
        bar.child(clickable("tab", 60));
        // Takes what the 60 px tab and the 40 px button leave of 300 px, so x 60 to 260 is the
        // caption.
        bar.child(div().grow().h(relative(1)).window_control_area(WindowControlArea::Drag));
        bar.child(clickable("button", 40));
        return into_element(div().size(relative(1), relative(1)).child(std::move(bar)));
      },
      options);
  const Window& window = h.window->window();
  // Sent as a platform reports it: a full click counted 1, then a second press and release counted
  // 2.
  const auto double_click = [&](Point at) {
    h.click(at);
    h.send(MouseDownEvent{MouseButton::Left, at, {}, 2});
    h.send(MouseUpEvent{MouseButton::Left, at, {}, 2});
  };
  h.click({150, 15});
  EXPECT_FALSE(window.is_maximized()) << "a single click only";
  double_click({150, 15});
  EXPECT_TRUE(window.is_maximized());
  // The same gesture toggles, so a second one restores the window.
  double_click({150, 15});
  EXPECT_FALSE(window.is_maximized());

  // x = 30 is on the tab and x = 280 on the button, both in the bar but outside the drag area.
  for (const Point at : {Point{30, 15}, Point{280, 15}}) {
    SCOPED_TRACE(::testing::Message() << at.x);
    double_click(at);
    EXPECT_FALSE(window.is_maximized());
  }
  // Each double click counts as two clicks for the element under it, and those on the caption add
  // nothing here.
  EXPECT_EQ(clicked, (std::vector<std::string>{"tab", "tab", "button", "button"}));
}

TEST(UiShell, QuitWaitsForTheTasksItsHooksReturnUpToTheGrace) {
  std::vector<std::string> ran;
  bool work_done = false;
  // The returned Task keeps the hook registered, so it must be held until the quit. The task the
  // hook itself returns is what the quit waits for.
  Task slow = app().on_app_quit([&](Application& a) {
    ran.push_back("slow");
    // The first function sleeps on a background thread; the second receives its result, and the
    // flag it sets shows that the quit waited for the whole task.
    return a.background().spawn<int>(
        [] {
          std::this_thread::sleep_for(150ms);
          return 1;
        },
        [&](int) { work_done = true; });
  });
  // An empty Task means there is nothing to wait for, though the hook still runs.
  Task nothing = app().on_app_quit([&](Application&) {
    ran.push_back("nothing");
    return Task();
  });
  Task dropped = app().on_app_quit([&](Application&) {
    ran.push_back("dropped");
    return Task();
  });
  // Replacing the handle unregisters the hook, so "dropped" must not show up in the list.
  dropped = Task();

  // Posts the quit to the loop, so that it happens inside run_until and not before it.
  const auto quit_soon = [] { app().foreground().spawn([] { app().quit(); }).detach(); };
  quit_soon();
  const auto start = foundation::MonotonicClock::now();
  EXPECT_FALSE(app().run_until(foundation::Deadline::after(5s)));
  EXPECT_TRUE(work_done);
  // The clock is read before the loop runs, so the hook's whole 150 ms sleep falls within the
  // measured time.
  EXPECT_GE(foundation::MonotonicClock::now() - start, 150ms);
  EXPECT_EQ(ran, (std::vector<std::string>{"slow", "nothing"}));

  // A task that never finishes holds the quit only for the grace.
  slow = Task();
  nothing = Task();
  // A repeating task never completes, so only the grace can end this wait. The two earlier hooks
  // were released above and take no part.
  Task forever = app().on_app_quit([](Application& a) { return a.foreground().repeating(10ms, [] {}); });
  app().set_quit_grace(200ms);
  quit_soon();
  const auto again = foundation::MonotonicClock::now();
  EXPECT_FALSE(app().run_until(foundation::Deadline::after(5s)));
  const auto waited = foundation::MonotonicClock::now() - again;
  EXPECT_GE(waited, 200ms);
  // Well below the 5 s deadline, so it was the quit that ended the loop and not the deadline.
  EXPECT_LT(waited, 3s);
  // Other tests use the same application, so the short grace must not stay behind.
  app().set_quit_grace(10s);
}

TEST(UiShell, TooltipsStayInsideTheWindow) {
  struct Box {
    // Points at a local of the test, since each tooltip shown gets a new Box and the bounds must
    // outlast it.
    Bounds* out;
    AnyElement render(UiWindow&, EntityContext<Box>&) {
      return into_element(canvas<int>(
                              [this](Bounds b, UiWindow&) {
                                *out = b;
                                return 0;
                              },
                              [](Bounds, int&, UiWindow&) {})
                              .size(px(80), px(30)));
    }
  };
  Bounds shown;
  // Filled in once the Harness exists, because its own build callback can't name it earlier. The
  // tooltip callback reads it only when the pointer rests on the element, which happens after
  // that.
  UiApp* ui_app = nullptr;
  Harness h([&](UiWindow&) {
    return into_element(
        div()
            .size(px(200), px(200))
            .child(
                div()
                    .size(px(200), px(200))
                    .tooltip([&](UiWindow&) { return AnyView(ui_app->entities().create<Box>(Box{&shown})); },
                             0ms)));
  });
  ui_app = &h.ui;
  // The tooltip is 80 x 30 in a 200 px window and normally opens 16 px below the pointer. At (190,
  // 190) it would end at 236, so it goes above, 190 - 30 = 160, and its left edge is held at 200 -
  // 80 = 120. At (150, 20) only the left edge has to move, giving (120, 36).
  struct Case {
    Point pointer;
    Point origin;
  };
  // Below the pointer where there is room; above it at the bottom edge,
  // and moved left at the right edge.
  for (const Case& c : {Case{{10, 10}, {10, 26}}, Case{{190, 190}, {120, 160}}, Case{{150, 20}, {120, 36}}}) {
    SCOPED_TRACE(::testing::Message() << c.pointer.x << "," << c.pointer.y);
    // Leaving the window first clears the previous tooltip, so each case opens its own at the new
    // pointer position.
    h.send(MouseExitedEvent{});
    h.send(MouseMoveEvent{c.pointer, std::nullopt, {}});
    // Even with a delay of 0 ms the tooltip is opened by the loop and not by the mouse event
    // itself.
    ASSERT_TRUE(
        app().run_until(foundation::Deadline::after(2s), [&] { return h.window->tooltip_visible(); }));
    // The bounds are written during a frame, so one is drawn with the tooltip visible before they
    // are read.
    h.frame();
    EXPECT_EQ(shown.origin, c.origin);
  }
}

}  // namespace
}  // namespace torvelane::ui
