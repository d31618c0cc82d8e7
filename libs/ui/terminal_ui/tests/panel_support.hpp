// A headless window showing one ReadOnlyOrderBookView, helpers that walk the
// element tree of its last frame and read what its painted rows drew, and
// the recorded BTC book the pictures use.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal_ui/order_book_ladder_list.hpp"
#include "terminal_ui/order_book_row_element.hpp"
#include "terminal_ui/order_book_view.hpp"
#include "test_support.hpp"
#include "ui_framework/ui_window.hpp"

namespace torvelane::terminal_ui::testing {

// Every element of the tree under `root`, depth first, parents before children.
void walk(const ui::Element& root, const std::function<void(const ui::Element&)>& visit);
const ui::Div* find(const ui::Element& root, const ui::ElementId& id);
// The Divs whose id has this name, in tree order.
std::vector<const ui::Div*> find_all(const ui::Element& root, std::string_view name);
// The texts under `root`, in tree order.
std::vector<const ui::Text*> texts(const ui::Element& root);
const ui::Text* find_text(const ui::Element& root, std::string_view content);
// The direct children of a Div.
std::vector<const ui::Element*> children(const ui::Element& e);

// What the panel painted instead of building elements: the ladder list's
// rows and rails, the header's cells, the spread row over an empty book.
const OrderBookLadderRows* ladder_rows(const ui::Element& root);
const OrderBookRowElement* row_element(const ui::Element& root, OrderBookRowElement::Place place);
// The list rows painted last, top to bottom, whose id has this name (all of
// them for an empty name).
std::vector<const PreparedRow*> painted_rows(const ui::Element& root, std::string_view name = {});
const PreparedRow* painted_row(const ui::Element& root, std::string_view name, std::uint64_t number);
// The list's spread row, when it was painted.
const PreparedRow* painted_spread(const ui::Element& root);
std::vector<std::string> cell_texts(const PreparedRow& row);
std::string spread_text(const PreparedRow& row);
// The texts of the header's cells.
std::vector<std::string> header_texts(const ui::Element& header);

// The snapshot of an "l2Book" frame Hyperliquid sent for BTC (20 levels a
// side, prices at scale 1, sizes at scale 5), as the market engine completes it.
market_engine::OrderBookSnapshot recorded_btc_book();
OrderBookLadderRequest btc_request();

struct Panel {
  ui::UiApp ui{ui::testing::app()};
  ui::Entity<ReadOnlyOrderBookView> view;
  ui::UiWindow* window = nullptr;
  ui::WindowId id;

  explicit Panel(ThemeMode mode, ui::Size size = {420, 520});
  ~Panel();
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;

  template <typename F>
  decltype(auto) act(F&& f) {
    return view.update(
        [&](ReadOnlyOrderBookView& v, ReadOnlyOrderBookView::Context& cx) { return f(v, cx); });
  }
  void show(OrderBookLadder ladder) {
    act([&](ReadOnlyOrderBookView& v, auto& cx) { v.spawn_refresh(std::move(ladder), cx); });
  }
  void frame() { window->window().draw_now(); }
  const ui::Element& root() const { return *window->drawn_root(); }
  // Draws a frame and keeps it as "<name>.png" in the test output folder.
  ui::RgbaImage screenshot(std::string_view name);
};

}  // namespace torvelane::terminal_ui::testing
