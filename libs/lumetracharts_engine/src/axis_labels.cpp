/*
 * Makes the text, emphasis and text colour of the chart's labels from the engine's current state.
 * Price text goes through a chain of formatters, each of which may decline and pass the price on,
 * ending in the engine's default format. A percentage scale settles its label before that chain
 * starts. Labels of a scale ask the series' format before the engine's formatter, while labels of
 * a series ask in the opposite order.
 */
#include "lumetracharts_engine/axis_labels.hpp"

#include <cmath>
#include <cstdio>
#include <limits>

#include "lumetracharts_core/css_color.hpp"
#include "lumetracharts_core/price_format.hpp"
#include "lumetracharts_core/price_formatter.hpp"

namespace lumetracharts::engine {

namespace {

constexpr std::uint32_t kDefaultBackground = 0x141414FFu;

// A price that cannot be formatted gives an empty label rather than an error.
std::string price_text(double price, const core::PriceFormatter& formatter) {
  auto text = core::format_price(price, formatter);
  return text ? std::move(text).value() : std::string();
}

// No value means the scale is not in percentage mode and the caller goes on to its other
// formatters. A failed percent format answers empty text instead, which ends the chain.
std::optional<std::string> percentage_label(const core::PriceScale& scale, double price) {
  if (scale.mode() != core::PriceScaleMode::Percentage)
    return std::nullopt;
  auto text = core::format_percent(price, core::DEFAULT_PRICE_FORMATTER);
  return text ? std::move(text).value() : std::string();
}

std::int64_t saturating_round(double v) {
  const double r = std::round(v);
  if (std::isnan(r))
    return 0;
  // As a double this limit is 2^63, the first value that does not fit, and casting it or more
  // would be undefined.
  if (r >= 9223372036854775807.0)
    return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

}  // namespace

// Answers the first match in series order. The pointer leads into the engine's records, so use it
// before they change.
const SeriesRecord* series_on_scale(const ChartEngine& engine, std::uint64_t pane, PriceScaleKind kind,
                                    std::uint32_t overlay_id) {
  for (const SeriesId id : engine.series_order()) {
    const auto slot = engine.data.slot_of(id);
    // The order list and the records are separate, so the slot is bounds checked here and the
    // record's own id compared below.
    if (!slot || *slot >= engine.series().size())
      continue;
    const SeriesRecord& record = engine.series()[*slot];
    if (record.id != id || record.removed || record.pane != pane || record.price_scale.kind != kind)
      continue;
    if (kind == PriceScaleKind::Overlay && record.price_scale.overlay_id != overlay_id)
      continue;
    return &record;
  }
  return nullptr;
}

// How many smallest price moves make one unit, with 100 as the answer when the scale or a series
// on it is not found.
std::int64_t price_scale_base(const ChartEngine& engine, std::uint64_t pane, PriceScaleKind kind,
                              std::uint32_t overlay_id) {
  if (pane >= engine.panes.size())
    return 100;
  const Pane& p = engine.panes[pane];
  if (kind == PriceScaleKind::Overlay && p.find_overlay(overlay_id) == nullptr)
    return 100;
  const core::PriceScale& scale = p.price_scale(kind, overlay_id);
  if (scale.mode() == core::PriceScaleMode::Percentage || scale.mode() == core::PriceScaleMode::IndexedTo100)
    return 100;
  const SeriesRecord* record = series_on_scale(engine, pane, kind, overlay_id);
  if (record == nullptr)
    return 100;
  // A move of 0.01 gives 100 and 0.25 gives 4. A move of 5 gives 0.2, which rounds to 0 and is
  // raised to 1 below.
  const double base = std::round(1.0 / record->options.price_format.min_move);
  if (std::isnan(base))
    return 0;
  // The upper limit keeps the cast in range when a zero move makes the base infinite.
  return static_cast<std::int64_t>(std::fmin(std::fmax(base, 1.0), 1e15));
}

std::string format_scale_price_label(const ChartEngine& engine, std::uint64_t pane, PriceScaleKind kind,
                                     std::uint32_t overlay_id, const core::PriceScale& scale, double price) {
  if (auto text = percentage_label(scale, price))
    return std::move(*text);
  if (const SeriesRecord* record = series_on_scale(engine, pane, kind, overlay_id)) {
    if (auto text = core::format_series_price(price, record->options.price_format))
      return std::move(*text);
  }
  if (engine.price_formatter) {
    if (auto text = engine.price_formatter(price))
      return std::move(*text);
  }
  return price_text(price, engine.default_price_format);
}

std::string format_series_price_label(const ChartEngine& engine, const SeriesRecord& record,
                                      const core::PriceScale& scale, double price) {
  if (auto text = percentage_label(scale, price))
    return std::move(*text);
  return format_series_price(engine, record, price);
}

std::string format_series_price(const ChartEngine& engine, const SeriesRecord& record, double price) {
  if (engine.price_formatter) {
    if (auto text = engine.price_formatter(price))
      return std::move(*text);
  }
  if (auto text = core::format_series_price(price, record.options.price_format))
    return std::move(*text);
  return price_text(price, engine.default_price_format);
}

std::string format_crosshair_time_label(const ChartEngine& engine, std::int64_t time) {
  if (engine.time_formatter) {
    if (auto text = engine.time_formatter(time))
      return std::move(*text);
  }
  return core::format_crosshair_time(time, engine.time_visible, engine.seconds_visible, engine.date_format,
                                     engine.month_names);
}

// On an evenly spaced grid every tenth step counted from zero is bold; on any other, the powers of
// ten are.
std::vector<bool> bold_round_label_flags(std::span<const double> values, bool enabled) {
  std::vector<bool> flags(values.size(), false);
  if (values.empty() || !enabled)
    return flags;
  // The smallest gap between neighbours. It stays infinite for a single value and is 0 for
  // repeated ones; both count as irregular.
  double c = std::numeric_limits<double>::infinity();
  for (std::size_t i = 1; i < values.size(); ++i) {
    const double d = std::fabs(values[i] - values[i - 1]);
    if (!std::isnan(d))
      c = std::fmin(c, d);
  }
  bool regular = c > 0.0 && std::isfinite(c);
  for (std::size_t i = 1; regular && i < values.size(); ++i) {
    const double d = values[i] - values[i - 1];
    // A NaN step fails the test and the grid counts as irregular.
    if (!(std::fabs(std::fabs(d) - c) <= 1e-6 * c + 1e-12))
      regular = false;
  }
  for (std::size_t i = 0; i < values.size(); ++i) {
    const double v = values[i];
    if (regular) {
      // For 90, 100 and 110 the step is 10, so 100 is step 10 and bold, while 90 and 110 are steps
      // 9 and 11.
      const double steps = v / c;
      flags[i] = std::fabs(steps - std::round(steps)) < 1e-6 && saturating_round(steps) % 10 == 0;
    } else {
      // For 1, 2, 5 and 10 the gaps differ, so 1 and 10 are bold. The sign is ignored and zero is
      // never bold here.
      const double exponent = std::log10(std::fabs(v));
      flags[i] = v != 0.0 && std::fabs(std::round(exponent) - exponent) < 1e-9;
    }
  }
  return flags;
}

std::uint32_t contrast_text_color(const ChartEngine& engine, std::uint32_t label_color) {
  const std::uint32_t background =
      core::parse_css_color(engine.options.options().layout.background.color).value_or(kDefaultBackground);
  const auto channel = [](std::uint32_t color, int shift) { return (color >> shift) & 0xFFu; };
  const std::uint32_t a = label_color & 0xFFu;
  std::uint32_t rgb[3];
  for (int i = 0; i < 3; ++i) {
    const int shift = 24 - 8 * i;
    const std::uint32_t c = channel(label_color, shift);
    // A translucent label is judged as it looks over the background: white at alpha 128 over 0x14
    // comes to 138 per channel and takes white text, while opaque white takes black. Adding 127
    // rounds the division to nearest.
    rgb[i] = a < 255 ? (c * a + channel(background, shift) * (255 - a) + 127) / 255 : c;
  }
  const double luminance = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
  return luminance > 160.0 ? 0x000000FFu : 0xFFFFFFFFu;
}

std::string format_countdown_seconds(double seconds) {
  // fmax turns a negative or NaN time into 0.
  const double whole = std::floor(std::fmax(seconds, 0.0));
  const std::uint64_t s = whole >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(whole);
  char buffer[32];
  // 3599 gives 59:59, 3600 gives 01:00:00 and 90000 gives 1d 1h. From 10000 days on the text is
  // fixed, which also bounds what the buffer must hold.
  if (s < 3600)
    std::snprintf(buffer, sizeof buffer, "%02llu:%02llu", static_cast<unsigned long long>(s / 60),
                  static_cast<unsigned long long>(s % 60));
  else if (s < 86400)
    std::snprintf(buffer, sizeof buffer, "%02llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                  static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60));
  else if (s < 864000000)
    std::snprintf(buffer, sizeof buffer, "%llud %lluh", static_cast<unsigned long long>(s / 86400),
                  static_cast<unsigned long long>(s % 86400 / 3600));
  else
    return "9999d+";
  return buffer;
}

// No text without a clock value or when the engine has no countdown for the series.
std::optional<std::string> format_countdown(const ChartEngine& engine, SeriesId id) {
  if (!engine.now)
    return std::nullopt;
  const auto seconds = engine.bar_close_countdown(id, *engine.now);
  if (!seconds)
    return std::nullopt;
  return format_countdown_seconds(*seconds);
}

}  // namespace lumetracharts::engine
