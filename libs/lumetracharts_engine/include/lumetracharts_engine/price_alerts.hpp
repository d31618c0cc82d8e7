// The host's price alerts as the chart keeps them, the events the chart raises
// for its host, and the add-alert button at the crosshair. Alerts are a
// validated copy replaced only as a whole; events wait in a ring of at most 256,
// the oldest dropped first, until the host drains them. Plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "lumetracharts_engine/axes_frame.hpp"
#include "lumetracharts_engine/frame_metrics.hpp"
#include "lumetracharts_render/command_list.hpp"

namespace lumetracharts::engine {

class ChartEngine;

inline constexpr std::size_t MAX_PRICE_ALERTS = 4096;
inline constexpr std::size_t MAX_ALERT_ID_BYTES = 128;
inline constexpr std::size_t MAX_ALERT_LABEL_BYTES = 256;
inline constexpr std::size_t MAX_CHART_EVENTS = 256;

struct ChartPriceAlert {
  std::string id;
  std::optional<std::string> label;
  std::size_t pane_index = 0;
  double price = 0.0;
  // 0 right, 1 left, 2 default scale.
  std::uint8_t price_scale_side = 0;
  // 0, 1 or 2; alert lines draw each differently.
  std::uint8_t status = 0;
  // The host's trigger and repeat codes, carried as they are.
  std::uint8_t condition = 0;
  std::uint8_t frequency = 0;
  friend bool operator==(const ChartPriceAlert&, const ChartPriceAlert&) = default;
};

// A request to create an alert at a price, raised by a click on the button.
struct ChartEvent {
  std::size_t pane_index = 0;
  double price = 0.0;
  std::uint32_t request = 0;
  std::uint8_t condition = 0;
  std::uint8_t frequency = 0;
  // 0 right, 1 left.
  std::uint8_t price_scale_side = 0;
  friend bool operator==(const ChartEvent&, const ChartEvent&) = default;
};

// Why an alert list was refused; kind 10 for the count, 3 for the rest.
struct PriceAlertError {
  std::string message;
  std::uint8_t kind = 3;
  const std::string& display() const { return message; }
  friend bool operator==(const PriceAlertError&, const PriceAlertError&) = default;
};

inline constexpr std::uint8_t ALERT_BUTTON_NONE = 255;

// The add-alert button next to the crosshair: x from the plot's left edge, y
// its vertical centre, both logical pixels; side 0 right scale, 1 left, 255
// no button. `price_text` is the price as the series' labels write it.
struct AlertLabelGeometry {
  std::uint64_t pane = 0;
  double price = 0.0;
  std::string price_text;
  double x = 0.0;
  double y = 0.0;
  double size = 0.0;
  std::uint8_t side = ALERT_BUTTON_NONE;
  friend bool operator==(const AlertLabelGeometry&, const AlertLabelGeometry&) = default;
};

// The pane's alert lines: per alert of the pane a line at its price and a
// badge with a bell at the plot's right edge, five commands each; alerts
// whose scale has no range draw nothing.
void build_alert_lines(const ChartEngine& engine, std::uint64_t pane, const FrameMetrics& metrics,
                       render::CommandList& out);
// Adds the add-alert button to the axes: its label box and the icon, whose
// mask the engine keeps for as long as its pixel size stays.
void build_alert_label_geometry(ChartEngine& engine, AxesFrame& out);

}  // namespace lumetracharts::engine
