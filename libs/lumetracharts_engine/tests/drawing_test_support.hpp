// A laid-out chart for the drawing tests: 40 candles filling a 1000 x 600
// plot, auto-scaled by a first build, with helpers between bars, prices and
// screen positions on the right scale of pane 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "engine_test_support.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine::testing {

struct DrawingChart {
  ChartEngine engine{1000, 600, 1};
  render::RenderFrame frame;

  explicit DrawingChart(std::size_t bars = 40) {
    load(engine, bars);
    engine.time_scale.set_visible_logical_range(0, static_cast<double>(bars) - 1, false);
    engine.build_frame(frame);
  }
  ScreenPoint at(double logical, double price, std::uint64_t pane = 0) const {
    return *engine.anchor_to_screen(pane, core::DrawingPriceScale::right, logical, price);
  }
  DrawingPoint anchor(double x, double y, std::uint64_t pane = 0) const {
    return *engine.screen_to_anchor(pane, core::DrawingPriceScale::right, x, y);
  }
  std::uint32_t restore(DrawingKind kind, std::vector<DrawingPoint> points,
                        std::optional<std::string_view> style = std::nullopt, std::uint64_t pane = 0) {
    const auto [ok, id] = engine.restore_drawing(kind, pane, std::move(points), style);
    EXPECT_TRUE(ok);
    return id;
  }
  const Drawing& drawing(std::uint32_t id) const { return *engine.find_drawing(id); }
  void build() { engine.build_frame(frame); }
};

template <class T>
std::vector<T> commands_of(const render::CommandList& list) {
  std::vector<T> out;
  for (const auto& c : list.commands) {
    if (const auto* k = c.get_if<T>())
      out.push_back(*k);
  }
  return out;
}

}  // namespace lumetracharts::engine::testing
