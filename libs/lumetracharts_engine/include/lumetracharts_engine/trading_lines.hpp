// The host's trading lines as the chart keeps them for their axis labels:
// position lines, order lines (with an optional second line at a bracket
// price), the nine-colour table their labels are coloured from and the state
// of an order line being dragged. Plain values the host replaces.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace lumetracharts::engine {

struct PositionLine {
  std::uint64_t pane_index = 0;
  // 0 right, 1 left, 2 default scale.
  std::uint8_t price_scale_kind = 0;
  double price = 0.0;
  // The label takes trading colour color_index + 1.
  std::uint8_t color_index = 0;
  friend bool operator==(const PositionLine&, const PositionLine&) = default;
};

// The host's codes of an order, carried as they are: `style` picks the
// colour and the filled look, `side` a side colour, `line_type` the line (3
// with a second price adds a line at it), `flags` 1 marks a flagged order.
struct OrderLine {
  std::uint64_t pane_index = 0;
  std::uint8_t price_scale_kind = 0;
  double price = 0.0;
  std::optional<double> second_price;
  std::string id;
  std::uint8_t flags = 0;
  std::uint8_t style = 0;
  std::uint8_t side = 0;
  std::uint8_t line_type = 0;
  friend bool operator==(const OrderLine&, const OrderLine&) = default;
};

// Drag states: an order line is dragged at 0; the crosshair shows its labels
// only at ORDER_DRAG_IDLE or above 7.
inline constexpr std::uint64_t ORDER_DRAG_ACTIVE = 0;
inline constexpr std::uint64_t ORDER_DRAG_IDLE = 5;

struct OrderDrag {
  std::uint64_t state = ORDER_DRAG_IDLE;
  std::string order_id;
  double price = 0.0;
};

inline constexpr std::size_t TRADING_COLOR_COUNT = 9;
// Until the host sets its palette every entry is the chart's accent.
using TradingColors = std::array<std::uint32_t, TRADING_COLOR_COUNT>;
inline constexpr TradingColors DEFAULT_TRADING_COLORS{0x3E63DDFFu, 0x3E63DDFFu, 0x3E63DDFFu,
                                                      0x3E63DDFFu, 0x3E63DDFFu, 0x3E63DDFFu,
                                                      0x3E63DDFFu, 0x3E63DDFFu, 0x3E63DDFFu};

}  // namespace lumetracharts::engine
