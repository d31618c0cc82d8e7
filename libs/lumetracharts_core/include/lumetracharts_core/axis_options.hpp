// The axis groups of the chart options: one PriceAxisOptions per side
// ("leftPriceScale", "rightPriceScale") and the time axis border
// ("timeScale"). The readers take only these fields; the engine reads the
// other keys of the same objects itself. Plain values.
#pragma once

#include <optional>
#include <string>

#include "lumetracharts_core/options_read_error.hpp"

#include "foundation/json/value.hpp"
#include "foundation/result.hpp"

namespace lumetracharts::core {

struct PriceAxisOptions {
  // A group without "visible" reads as visible, the left side too.
  bool visible = true;
  bool border_visible = true;
  std::string border_color = "#262626";
  bool align_labels = true;
  bool ticks_visible = false;
  bool entire_text_only = false;
  double minimum_width = 0.0;
  // None clears the price scales' own label text colour.
  std::optional<std::string> text_color;

  static torvelane::foundation::Result<PriceAxisOptions, OptionsReadError> from_json(
      const torvelane::foundation::json::Value& value);
  torvelane::foundation::json::Value to_json() const;
  friend bool operator==(const PriceAxisOptions&, const PriceAxisOptions&) = default;
};

struct TimeAxisOptions {
  bool border_visible = true;
  std::string border_color = "#262626";

  static torvelane::foundation::Result<TimeAxisOptions, OptionsReadError> from_json(
      const torvelane::foundation::json::Value& value);
  torvelane::foundation::json::Value to_json() const;
  friend bool operator==(const TimeAxisOptions&, const TimeAxisOptions&) = default;
};

}  // namespace lumetracharts::core
