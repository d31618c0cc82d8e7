// The order-book side panel's handlers, driven by pointer input over the
// market workspace drawn in a window.
#include "workspace_surface/side_panel_handlers.hpp"

#include <gtest/gtest.h>

#include "view_support.hpp"
#include "workspace_surface/market_workspace_view.hpp"

namespace torvelane::workspace_surface {
namespace {

using namespace testing;

constexpr std::uint64_t PANE = 7;

struct PanelPane : ViewPane {
  terminal_ui::DesktopTheme theme = terminal_ui::DesktopTheme::make(terminal_ui::ThemeMode::Dark);
  PanelPane() : ViewPane(rithmic_market()) {
    act([](WorkspaceSurface& s, WorkspaceSurface::Context&) { s.order_book_panel_open = true; });
    while (worker->commands.try_recv()) {
    }
    draw();
  }
  void draw() {
    show([this](ui::UiWindow&) {
      return render_market_workspace(market_workspace_args(surface, theme, PANE));
    });
  }
  ui::Point centre(const ui::ElementId& id) {
    const ui::Div* div = find(root(), id);
    EXPECT_NE(div, nullptr);
    if (div == nullptr)
      return {};
    const ui::Bounds b = div->bounds();
    return {b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2};
  }
  void move(float x, std::optional<ui::MouseButton> held) {
    h.send(ui::MouseMoveEvent{{x, 200}, held, {}});
    draw();
  }
};

TEST(SidePanelHandlers, TheHandleDragsTheWidthWithinItsLimitsUntilTheButtonIsUp) {
  PanelPane pane;
  const ui::Point grip = pane.centre(ui::ElementId::numbered_as("side_panel_resize", PANE));
  pane.h.send(ui::MouseDownEvent{ui::MouseButton::Left, grip, {}, 1});
  ASSERT_TRUE(pane.state().side_panel_drag);
  struct Step {
    float dx;
    float width;
  };
  // Moving left widens the panel, which stays within 300 and 480 px.
  for (const Step step : {Step{-60, 400}, Step{-500, 480}, Step{+250, 300}, Step{-20, 360}}) {
    SCOPED_TRACE(step.dx);
    pane.move(grip.x + step.dx, ui::MouseButton::Left);
    EXPECT_FLOAT_EQ(pane.state().side_panel_width, step.width);
  }
  // The button went up outside the window: the first move without it ends
  // the drag and leaves the width.
  pane.move(grip.x - 100, std::nullopt);
  EXPECT_FALSE(pane.state().side_panel_drag);
  pane.move(grip.x - 120, ui::MouseButton::Left);
  EXPECT_FLOAT_EQ(pane.state().side_panel_width, 360.0F);

  // A release over the workspace ends it too.
  const ui::Point again = pane.centre(ui::ElementId::numbered_as("side_panel_resize", PANE));
  pane.h.send(ui::MouseDownEvent{ui::MouseButton::Left, again, {}, 1});
  pane.h.send(ui::MouseUpEvent{ui::MouseButton::Left, again, {}, 1});
  EXPECT_FALSE(pane.state().side_panel_drag);
}

TEST(SidePanelHandlers, ColumnMenuTogglesAndClosesAndTheCloseButtonHidesThePanel) {
  PanelPane pane;
  const ui::Point settings = pane.centre(ui::ElementId::named("order_book_column_settings"));
  pane.h.click(settings);
  pane.draw();
  EXPECT_TRUE(pane.state().order_book_column_menu_open);
  // A press on the menu stays there; one beside it closes it.
  const ui::Div* menu = find(pane.root(), "order_book_column_menu");
  ASSERT_NE(menu, nullptr);
  const ui::Bounds b = menu->bounds();
  pane.h.send(ui::MouseDownEvent{ui::MouseButton::Left, {b.origin.x + 2, b.origin.y + 2}, {}, 1});
  EXPECT_TRUE(pane.state().order_book_column_menu_open);
  pane.h.send(
      ui::MouseDownEvent{ui::MouseButton::Left, {b.origin.x + 2, b.origin.y + b.size.height + 40}, {}, 1});
  EXPECT_FALSE(pane.state().order_book_column_menu_open);
  pane.draw();

  // The open menu's layer covers the panel's header; once it is closed the
  // close button hides the panel.
  pane.h.click(pane.centre(ui::ElementId::named("close_side_panel")));
  EXPECT_FALSE(pane.state().order_book_panel_open);
  EXPECT_FALSE(pane.state().order_book_column_menu_open);
  EXPECT_FALSE(pane.worker->commands.try_recv()) << "closing sends no depth visibility";
}

}  // namespace
}  // namespace torvelane::workspace_surface
