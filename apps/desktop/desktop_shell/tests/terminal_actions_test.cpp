/*
 * Holds the terminal's action and key tables against the live registry and keymap, then checks the
 * arithmetic that picks a tab. The first test builds actions by name without a window, and the
 * second binds the keys in a harness window and presses each one, so a name has to agree across
 * the table, the registry and the raised action. The last test needs no window: it feeds positions
 * and counts to a function and compares the index that comes back.
 */
#include "desktop_shell/terminal_actions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <typeindex>
#include <vector>

#include "foundation/json/parse.hpp"
#include "ui_framework/action_registry.hpp"
#include "ui_harness.hpp"

namespace torvelane::desktop_shell {
namespace {

TEST(TerminalActions, EachActionIsRegisteredByNameAndIgnoresItsArgument) {
  const ui::ActionRegistry& registry = ui::ActionRegistry::global();
  // Paired by position with TERMINAL_ACTION_NAMES, whose size bounds the loop below. A name added
  // or moved there needs its type at the same place here.
  const std::type_index types[] = {typeid(NewWorkspace),        typeid(CloseWorkspace),
                                   typeid(SelectNextWorkspace), typeid(SelectPreviousWorkspace),
                                   typeid(MoveWorkspaceLeft),   typeid(MoveWorkspaceRight),
                                   typeid(SplitPaneHorizontal), typeid(SplitPaneVertical),
                                   typeid(ClosePane),           typeid(ToggleFullscreen),
                                   typeid(MinimizeWindow),      typeid(ZoomWindow),
                                   typeid(CloseWindow)};
  auto argument = foundation::json::parse(R"({"workspace": 3, "ignored": [true]})");
  ASSERT_TRUE(argument);
  for (std::size_t i = 0; i < TERMINAL_ACTION_NAMES.size(); ++i) {
    const std::string_view name = TERMINAL_ACTION_NAMES[i];
    SCOPED_TRACE(name);
    const ui::ActionRegistration* entry = registry.find(name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->type, types[i]);
    EXPECT_FALSE(entry->argument_schema);
    EXPECT_TRUE(entry->deprecated_aliases.empty());
    EXPECT_FALSE(entry->documentation);
    // An object with unrelated keys and a plain null must both build the action, which shows that
    // the argument is not looked at.
    for (const foundation::json::Value& given :
         {foundation::json::Value(*argument), foundation::json::Value(nullptr)}) {
      auto built = registry.build(name, given);
      ASSERT_TRUE(built);
      const ui::Action& action = **built;
      // typeid on a reference to a polymorphic object gives the type that was built, not the base
      // class.
      EXPECT_EQ(std::type_index(typeid(action)), types[i]);
    }
  }
}

TEST(TerminalActions, EveryKeystrokeRaisesItsActionInAWindowWithoutKeyContext) {
  std::vector<std::string> raised;
  // One recorder serves all the handlers, so a keystroke that raises a wrong action, or two, shows
  // up in the list.
  const auto record = [&raised](const ui::Action& action, ui::UiWindow&) {
    raised.emplace_back(action.name());
  };
  ui::FocusHandle focus;
  ui::testing::Harness h([&](ui::UiWindow& window) {
    // The handle is made on the first build and kept, so later frames track the same focus that
    // the test sets.
    if (!focus)
      focus = window.focus_handle();
    // A focused element with a key context of its own: the bindings apply
    // there too, since they carry none.
    return ui::into_element(ui::div()
                                .key_context("Editor")
                                .track_focus(focus)
                                .on_action<NewWorkspace>(record)
                                .on_action<CloseWorkspace>(record)
                                .on_action<SelectNextWorkspace>(record)
                                .on_action<SelectPreviousWorkspace>(record)
                                .on_action<MoveWorkspaceLeft>(record)
                                .on_action<MoveWorkspaceRight>(record)
                                .on_action<SplitPaneHorizontal>(record)
                                .on_action<SplitPaneVertical>(record)
                                .on_action<ClosePane>(record)
                                .on_action<ToggleFullscreen>(record)
                                .on_action<MinimizeWindow>(record)
                                .on_action<ZoomWindow>(record)
                                .on_action<CloseWindow>(record));
  });
  ASSERT_TRUE(bind_terminal_keys(h.ui));
  // Thirteen actions with one keystroke each, plus the second one for full screen, make 14.
  EXPECT_EQ(h.ui.keymap().size(), 14U);
  // This frame runs the builder that creates the handle, so it has to come before the focus call.
  // The next frame draws with the focus in place.
  h.frame();
  focus.focus(*h.window);
  h.frame();
  for (const TerminalKeyBinding& binding : TERMINAL_KEY_BINDINGS) {
    SCOPED_TRACE(binding.keystroke);
    raised.clear();
    h.key(binding.keystroke);
    // The whole list is compared, so the action must arrive exactly once; clearing before each key
    // keeps earlier ones out.
    EXPECT_EQ(raised, (std::vector<std::string>{std::string(binding.action)}));
  }
  // Only the full-screen toggle has two keystrokes.
  std::map<std::string_view, int> per_action;
  for (const TerminalKeyBinding& binding : TERMINAL_KEY_BINDINGS)
    ++per_action[binding.action];
  // Indexing the map adds a zero for a missing name, so an action without a key fails here as 0
  // against 1.
  for (std::string_view name : TERMINAL_ACTION_NAMES)
    EXPECT_EQ(per_action[name], name == ToggleFullscreen::NAME ? 2 : 1) << name;
}

TEST(TerminalActions, TabStepsWrapSelectionsAndStopMovesAtTheEnds) {
  struct Case {
    TabStep step;
    std::size_t active, count;
    std::optional<std::size_t> target;
  };
  constexpr auto none = std::nullopt;
  // From 2 of 3, selecting next wraps to 0 while moving right has no target. A position at or past
  // the count has none either, as with 3 of 3. SIZE_MAX guards the addition: one more wraps to 0,
  // which would pass a bare test for being below 3.
  const Case cases[] = {
      {TabStep::SelectNext, 0, 3, 1},        {TabStep::SelectNext, 2, 3, 0},
      {TabStep::SelectNext, 0, 1, 0},        {TabStep::SelectNext, 3, 3, none},
      {TabStep::SelectNext, 0, 0, none},     {TabStep::SelectPrevious, 2, 3, 1},
      {TabStep::SelectPrevious, 0, 3, 2},    {TabStep::SelectPrevious, 5, 3, none},
      {TabStep::SelectPrevious, 0, 0, none}, {TabStep::MoveLeft, 2, 3, 1},
      {TabStep::MoveLeft, 0, 3, none},       {TabStep::MoveLeft, 4, 3, none},
      {TabStep::MoveRight, 1, 3, 2},         {TabStep::MoveRight, 2, 3, none},
      {TabStep::MoveRight, 0, 1, none},      {TabStep::MoveRight, SIZE_MAX, 3, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << static_cast<int>(c.step) << " from " << c.active << " of " << c.count);
    EXPECT_EQ(tab_step_target(c.step, c.active, c.count), c.target);
  }
}

}  // namespace
}  // namespace torvelane::desktop_shell
