// A chart view entity shown in an offscreen window, inset from the window's
// corner so that presses and releases can land outside it, with helpers
// that push SDL events through the application's loop: what the platform
// sends reaches the view through the framework's real routing.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

#include "chart_integration/chart_view.hpp"
#include "chart_integration/fixture_replay.hpp"
#include "test_support.hpp"
#include "ui_assets/embedded_assets.hpp"
#include "ui_framework/elements.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::chart_integration::testing {

inline constexpr float CHART_LEFT = 40.0F;
inline constexpr float CHART_TOP = 30.0F;
inline constexpr float CHART_WIDTH = 800.0F;
inline constexpr float CHART_HEIGHT = 480.0F;

// The fixture's bars on a dark chart.
inline LumetraChartView fixture_chart(std::uint64_t bars = 120) {
  auto fixture = fixture_replay_snapshot(bars);
  EXPECT_TRUE(fixture);
  return LumetraChartView::make_with_publication(*fixture, true);
}

struct ChartWindow {
  struct Root {
    ui::AnyView chart;
    ui::AnyElement render(ui::UiWindow&, ui::EntityContext<Root>&) {
      ui::Div slot = ui::div();
      slot.style([](ui::Style& s) {
        s.position = ui::Position::Absolute;
        s.inset.left = ui::px(CHART_LEFT);
        s.inset.top = ui::px(CHART_TOP);
        s.width = ui::px(CHART_WIDTH);
        s.height = ui::px(CHART_HEIGHT);
      });
      slot.child(ui::view_element(chart));
      ui::Div whole = ui::div();
      whole.size(ui::relative(1.0F), ui::relative(1.0F)).child(std::move(slot));
      return ui::into_element(std::move(whole));
    }
  };

  ui::UiApp ui{ui::testing::app()};
  ui::Entity<LumetraChartView> view;
  ui::Entity<Root> root;
  ui::UiWindow* window = nullptr;
  ui::WindowId id;

  explicit ChartWindow(LumetraChartView chart) {
    ui.set_asset_source(ui_assets::EmbeddedAssets::fetch);
    view = ui.entities().create<LumetraChartView>(std::move(chart));
    root = ui.entities().create<Root>(Root{ui::AnyView(view)});
    ui::WindowOptions options;
    options.size = {CHART_LEFT + CHART_WIDTH + 60.0F, CHART_TOP + CHART_HEIGHT + 50.0F};
    auto opened = ui.open_window(options, [this](ui::UiWindow&) { return ui::AnyView(root); });
    EXPECT_TRUE(opened.has_value());
    window = *opened;
    id = window->id();
    // The second frame places what follows the panes the first one laid out.
    frame();
    frame();
  }
  ~ChartWindow() {
    SDL_SetModState(KMOD_NONE);
    ui::testing::close_and_wait(id);
  }
  ChartWindow(const ChartWindow&) = delete;
  ChartWindow& operator=(const ChartWindow&) = delete;

  LumetraChartView& chart() { return view.cell()->get(); }
  void frame() { window->window().draw_now(); }

  // The window position of a point in plot coordinates.
  ui::Point at(double x, double y) {
    return {CHART_LEFT + static_cast<float>(chart().engine.plot_left + x), CHART_TOP + static_cast<float>(y)};
  }

  // Runs the loop until SDL's queue holds no more window, key or mouse
  // events, then draws, as the next turn of the loop would.
  void pump() {
    (void)ui::testing::app().run_until(foundation::Deadline::after(std::chrono::seconds(2)), [] {
      return SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_WINDOWEVENT, SDL_MOUSEWHEEL) == 0;
    });
    frame();
  }
  void push(SDL_Event event) {
    SDL_PushEvent(&event);
    pump();
  }
  void button(bool down, Uint8 which, ui::Point p, int clicks = 1) {
    SDL_Event e{};
    e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
    e.button.windowID = id.value;
    e.button.button = which;
    e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.button.clicks = static_cast<Uint8>(clicks);
    e.button.x = static_cast<Sint32>(std::lround(p.x));
    e.button.y = static_cast<Sint32>(std::lround(p.y));
    push(e);
  }
  void press(ui::Point p, int clicks = 1) { button(true, SDL_BUTTON_LEFT, p, clicks); }
  void release(ui::Point p) { button(false, SDL_BUTTON_LEFT, p); }
  void right_press(ui::Point p) { button(true, SDL_BUTTON_RIGHT, p); }
  void move(ui::Point p, bool left_held = false) {
    SDL_Event e{};
    e.type = SDL_MOUSEMOTION;
    e.motion.windowID = id.value;
    e.motion.state = left_held ? SDL_BUTTON_LMASK : 0;
    e.motion.x = static_cast<Sint32>(std::lround(p.x));
    e.motion.y = static_cast<Sint32>(std::lround(p.y));
    push(e);
  }
  // The wheel acts where SDL's own pointer is, so the pointer goes there
  // first. SDL's amounts: a notch is 1.
  void wheel(ui::Point p, float notches_x, float notches_y) {
    SDL_WarpMouseInWindow(SDL_GetWindowFromID(id.value), static_cast<int>(std::lround(p.x)),
                          static_cast<int>(std::lround(p.y)));
    pump();
    SDL_Event e{};
    e.type = SDL_MOUSEWHEEL;
    e.wheel.windowID = id.value;
    e.wheel.preciseX = notches_x;
    e.wheel.preciseY = notches_y;
    push(e);
  }
};

}  // namespace torvelane::chart_integration::testing
