/*
 * Opens a panel in a test window and reads back what its last frame held. Panel creates the view,
 * opens the window on it and draws a first frame. The search functions then go over the element
 * tree, mostly through walk(), and return borrowed pointers that are good only while that tree
 * lives, or null or an empty list when nothing matches. Text that rows painted without building
 * elements is reached through ladder_rows() and row_element(). The recorded book and its request
 * give tests input for one and the same market.
 */
#include "panel_support.hpp"

#include <filesystem>

#include "ui_framework/png.hpp"

namespace torvelane::terminal_ui::testing {

void walk(const ui::Element& root, const std::function<void(const ui::Element&)>& visit) {
  visit(root);
  root.for_each_child([&](const ui::Element& child) { walk(child, visit); });
}

// walk() cannot be stopped early, so the search covers the whole tree and the null check keeps the
// first match in tree order. ladder_rows() and row_element() work the same way.
const ui::Div* find(const ui::Element& root, const ui::ElementId& id) {
  const ui::Div* found = nullptr;
  walk(root, [&](const ui::Element& e) {
    const auto* div = dynamic_cast<const ui::Div*>(&e);
    if (found == nullptr && div != nullptr && div->element_id() == id)
      found = div;
  });
  return found;
}

std::vector<const ui::Div*> find_all(const ui::Element& root, std::string_view name) {
  std::vector<const ui::Div*> all;
  walk(root, [&](const ui::Element& e) {
    const auto* div = dynamic_cast<const ui::Div*>(&e);
    if (div != nullptr && div->element_id() && div->element_id()->name == name)
      all.push_back(div);
  });
  return all;
}

std::vector<const ui::Text*> texts(const ui::Element& root) {
  std::vector<const ui::Text*> all;
  walk(root, [&](const ui::Element& e) {
    if (const auto* text = dynamic_cast<const ui::Text*>(&e))
      all.push_back(text);
  });
  return all;
}

const ui::Text* find_text(const ui::Element& root, std::string_view content) {
  for (const ui::Text* text : texts(root))
    if (text->content() == content)
      return text;
  return nullptr;
}

std::vector<const ui::Element*> children(const ui::Element& e) {
  std::vector<const ui::Element*> list;
  e.for_each_child([&](const ui::Element& child) { list.push_back(&child); });
  return list;
}

const OrderBookLadderRows* ladder_rows(const ui::Element& root) {
  const OrderBookLadderRows* found = nullptr;
  walk(root, [&](const ui::Element& e) {
    if (found == nullptr)
      found = dynamic_cast<const OrderBookLadderRows*>(&e);
  });
  return found;
}

const OrderBookRowElement* row_element(const ui::Element& root, OrderBookRowElement::Place place) {
  const OrderBookRowElement* found = nullptr;
  walk(root, [&](const ui::Element& e) {
    const auto* row = dynamic_cast<const OrderBookRowElement*>(&e);
    if (found == nullptr && row != nullptr && row->place() == place)
      found = row;
  });
  return found;
}

std::vector<const PreparedRow*> painted_rows(const ui::Element& root, std::string_view name) {
  std::vector<const PreparedRow*> rows;
  if (const OrderBookLadderRows* list = ladder_rows(root))
    for (const PreparedRow& row : list->painted_rows())
      if (name.empty() || row.row.id_name == name)
        rows.push_back(&row);
  return rows;
}

// An empty name matches every row in painted_rows(), so the number alone then decides and the
// topmost match wins.
const PreparedRow* painted_row(const ui::Element& root, std::string_view name, std::uint64_t number) {
  for (const PreparedRow* row : painted_rows(root, name))
    if (row->row.id_number == number)
      return row;
  return nullptr;
}

const PreparedRow* painted_spread(const ui::Element& root) {
  for (const PreparedRow* row : painted_rows(root))
    if (row->row.kind == OrderBookRowKind::Spread)
      return row;
  return nullptr;
}

std::vector<std::string> cell_texts(const PreparedRow& row) {
  std::vector<std::string> list;
  for (std::size_t k = 0; k < row.row.cell_count; ++k)
    list.push_back(row.row.cells[k].text);
  return list;
}

std::string spread_text(const PreparedRow& row) {
  return std::string(row.spread_line.text());
}

// The list is empty both when the tree has no header row and when that row has nothing painted to
// give.
std::vector<std::string> header_texts(const ui::Element& header) {
  const OrderBookRowElement* cells = row_element(header, OrderBookRowElement::Place::Header);
  if (cells == nullptr || cells->painted() == nullptr)
    return {};
  return cell_texts(*cells->painted());
}

// Levels are listed best first, 1.0 apart: bids fall from 80459.0 to 80440.0, asks rise from
// 80460.0 to 80479.0. The second number of a level is the price at scale 1 and the third the size
// at scale 5, so {49, 804590, 1687185} is a size of 16.87185 at 80459.0.
market_engine::OrderBookSnapshot recorded_btc_book() {
  market_engine::OrderBookSnapshot s;
  s.provider_id = "hyperliquid";
  s.instrument_id = "BTC";
  s.entitlement_id = "public";
  s.revision = 1;
  s.generation = 1;
  s.last_sequence = 1791480444439;
  s.state = market_engine::OrderBookState::Live;
  s.bids = {{49, 804590, 1687185}, {2, 804580, 8794},   {2, 804570, 2127},   {2, 804560, 4110},
            {2, 804550, 589},      {5, 804540, 122964}, {4, 804530, 81465},  {3, 804520, 679},
            {3, 804510, 119296},   {5, 804500, 46355},  {8, 804490, 65571},  {7, 804480, 203807},
            {5, 804470, 88065},    {6, 804460, 382782}, {6, 804450, 124636}, {8, 804440, 117655},
            {7, 804430, 356870},   {5, 804420, 136542}, {3, 804410, 10569},  {10, 804400, 1050980}};
  s.asks = {{21, 804600, 421967}, {1, 804610, 98},     {3, 804620, 58816},   {2, 804630, 17555},
            {2, 804640, 49723},   {5, 804650, 231679}, {4, 804660, 257774},  {2, 804670, 146861},
            {1, 804680, 80847},   {8, 804690, 182210}, {3, 804700, 96434},   {2, 804710, 110093},
            {6, 804720, 540516},  {9, 804730, 443489}, {8, 804740, 1568543}, {6, 804750, 30452},
            {9, 804760, 606572},  {3, 804770, 154950}, {4, 804780, 230721},  {3, 804790, 604591}};
  // Taking the front as the best level relies on that order, and on both lists being filled before
  // this point.
  s.best_bid = s.bids.front();
  s.best_ask = s.asks.front();
  // Recent trades around the spread, as the realtime side counts them.
  s.trade_volume_by_price = {{804570, {0, 12000}},     {804580, {3000, 41000}}, {804590, {22000, 96000}},
                             {804600, {130000, 8000}}, {804610, {64000, 0}},    {804630, {9000, 2000}}};
  s.last_trade_sequence = 3;
  return s;
}

// The increment of 10 at price scale 1 is 1.0, the step between the recorded levels. The three ids
// must stay equal to those in recorded_btc_book() for both to name one market.
OrderBookLadderRequest btc_request() {
  OrderBookLadderRequest r;
  r.price_increment = 10;
  r.provider_id = "hyperliquid";
  r.instrument_id = "BTC";
  r.entitlement_id = "public";
  r.session_generation = 1;
  r.selection_generation = 1;
  r.price_scale = 1;
  r.quantity_scale = 5;
  return r;
}

// The view must exist before the window opens, because the callback hands it over as the window's
// content. The closing frame() gives root() a tree to return before the test draws anything
// itself.
Panel::Panel(ThemeMode mode, ui::Size size) {
  view =
      ui.entities().create<ReadOnlyOrderBookView>(DesktopTheme::make(mode), ui::testing::app().foreground());
  ui::WindowOptions options;
  options.size = size;
  auto opened = ui.open_window(options, [&](ui::UiWindow&) { return ui::AnyView(view); });
  EXPECT_TRUE(opened.has_value());
  window = *opened;
  id = window->id();
  frame();
}

// The body runs before the members are destroyed, so the window is closed while the view and the
// app still exist.
Panel::~Panel() {
  ui::testing::close_and_wait(id);
}

// Draws first, so that the picture includes changes made since the last frame.
ui::RgbaImage Panel::screenshot(std::string_view name) {
  frame();
  return ui::testing::screenshot(window->window(), name);
}

}  // namespace torvelane::terminal_ui::testing
