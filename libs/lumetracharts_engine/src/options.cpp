/*
 * Applies JSON options to the engine and handles its notions of time: scrolling, the visible time
 * range and the countdown to the next bar close. apply_options patches the stored options first
 * and then refreshes the copies that the engine keeps for itself. Each setter invalidates as
 * little as its effect allows, from the clock alone up to the whole chart. set_now compares the
 * countdowns before and after a clock step to choose between those levels.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "lumetracharts_core/line_style.hpp"
#include "lumetracharts_core/time_scale_options.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {

namespace json = torvelane::foundation::json;

namespace {

// A missing key and a value of another type both give nullopt, so callers treat a malformed
// setting as one that was not sent.
std::optional<bool> bool_key(const json::Object& object, std::string_view key) {
  const auto* value = object.find(key);
  return value == nullptr ? std::nullopt : value->get_bool();
}

std::optional<double> number_key(const json::Object& object, std::string_view key) {
  const auto* value = object.find(key);
  return value == nullptr ? std::nullopt : value->get_double();
}

// The width class of a countdown label; a change of class moves the layout.
struct CountdownClass {
  std::uint8_t kind = 0;
  std::uint32_t day_digits = 0;
  bool short_rest = false;
  friend bool operator==(const CountdownClass&, const CountdownClass&) = default;
};

// Sorts by what the label has to show: under an hour, under a day, then by the number of day
// digits. For example, 90000 seconds is 1 day and 3600 seconds, which gives one digit and a rest
// shorter than ten hours.
CountdownClass countdown_class(double seconds) {
  if (seconds < 3600.0)
    return {1, 0, false};
  if (seconds < 86400.0)
    return {2, 0, false};
  // 863999999 seconds is the last second of day count 9999, so the day digits below never exceed
  // four.
  if (seconds > 863999999.0)
    return {3, 0, false};
  const double days = std::floor(seconds / 86400.0);
  std::uint32_t digits = 1;
  for (double d = days; d >= 10.0; d = std::floor(d / 10.0))
    ++digits;
  return {4, digits, seconds - days * 86400.0 < 36000.0};
}

}  // namespace

// Nothing is changed when the text does not parse. Otherwise the options are patched before
// anything is derived from them, because the crosshair mode is read back from the patched set.
torvelane::foundation::Result<void, json::ParseError> ChartEngine::apply_options(std::string_view text) {
  auto parsed = parser_.parse(text);
  if (!parsed)
    return torvelane::foundation::fail(std::move(parsed).error());
  const json::Value& document = *parsed;
  options.apply_patch(document);
  crosshair_mode_ = core::effective_crosshair_mode(options.options().crosshair.mode);
  if (const json::Object* root = document.if_object()) {
    if (const auto* group = root->find("timeScale"); group != nullptr && group->is_object())
      apply_time_scale_keys(*group->if_object());
  }
  apply_price_axis_options(document);
  if (const json::Object* root = document.if_object()) {
    if (const auto* localization = root->find("localization"); localization != nullptr) {
      if (const json::Object* group = localization->if_object()) {
        if (const auto* format = group->find("dateFormat"); format != nullptr && format->is_string()) {
          date_format = std::string(*format->get_string());
          invalidate_overlay();
        }
      }
    }
  }
  invalidate_all();
  return {};
}

void ChartEngine::apply_time_scale_keys(const json::Object& keys) {
  // The time scale takes its own keys; what the engine adds is where each
  // key's effect reaches, and its own copies of the axis settings.
  core::apply_time_scale_options(time_scale, keys);
  for (const std::string_view key :
       {"barSpacing", "rightOffset", "rightOffsetPixels", "minBarSpacing", "maxBarSpacing"}) {
    if (number_key(keys, key))
      invalidate_content();
  }
  if (const auto v = bool_key(keys, "timeVisible")) {
    time_visible = *v;
    invalidate_content();
  }
  if (const auto v = bool_key(keys, "secondsVisible")) {
    seconds_visible = *v;
    invalidate_content();
  }
  // Visibility and minimum height both feed the time axis height and so the plot height, which is
  // why these two invalidate everything while the other keys touch the content only.
  if (const auto v = bool_key(keys, "visible")) {
    time_scale_visible = *v;
    invalidate_all();
  }
  if (const auto v = bool_key(keys, "allowBoldLabels")) {
    allow_bold_labels = *v;
    invalidate_content();
  }
  if (const auto v = bool_key(keys, "ticksVisible")) {
    ticks_visible = *v;
    invalidate_content();
  }
  if (const auto v = number_key(keys, "minimumHeight"); v && std::isfinite(*v) && *v >= 0.0) {
    // -0.0 passes the test and is stored as 0.
    time_axis_minimum_height = *v + 0.0;
    invalidate_all();
  }
  if (const auto* length = keys.find("tickMarkMaxCharacterLength"); length != nullptr) {
    if (const auto n = length->get_uint64()) {
      // Zero selects 8, and values beyond 32 bits are capped instead of wrapping round.
      tick_mark_max_character_length =
          *n == 0 ? 8U : static_cast<std::uint32_t>(std::min<std::uint64_t>(*n, 4294967295ULL));
      invalidate_content();
    }
  }
}

// Returns to the configured scale and then leaves a tenth of the plot free on the right. The
// margin is counted in bars: 800 wide at a spacing of 8 gives 10. The spacing must be read after
// the reset, which may change it.
void ChartEngine::scroll_to_realtime() {
  time_scale.reset_to_options();
  invalidate_content();
  const double spacing = time_scale.bar_spacing();
  if (spacing > 0.0 && plot_width > 0.0) {
    const double margin = plot_width * 0.1 / spacing;
    if (std::isfinite(margin) && margin > 0.0) {
      time_scale.set_right_offset(margin);
      invalidate_content();
    }
  }
  reset_price_scales();
}

// Converts the visible bars to times. With 800 of width, a spacing of 8, base index 499 and no
// offset, 100 bars are visible, from index 400 to 499.
std::optional<std::pair<double, double>> ChartEngine::visible_time_range() const {
  const auto base = time_scale.base_index();
  const double w = time_scale.width();
  if (w == 0.0 || time_scale.bar_count() == 0 || !base)
    return std::nullopt;
  const double bars = w / time_scale.bar_spacing();
  const double right = static_cast<double>(*base) + time_scale.right_offset();
  // A spacing of zero makes the bar count infinite or NaN and ends here too.
  if (!std::isfinite(bars) || bars < 1.0 || !std::isfinite(right))
    return std::nullopt;
  const double left = right - bars + 1.0;
  const auto axis = data.axis();
  if (axis.empty())
    return std::nullopt;
  const double last = static_cast<double>(axis.size() - 1);
  const auto at = [&](double index) {
    // Space beyond the data has no time of its own, so an index past either end takes the time of
    // the first or last bar.
    return static_cast<double>(axis[static_cast<std::size_t>(std::clamp(index, 0.0, last))]);
  };
  return std::pair{at(std::floor(left)), at(std::ceil(right))};
}

void ChartEngine::set_visible_time_range(double from, double to) {
  const auto axis = data.axis();
  if (!std::isfinite(from) || !std::isfinite(to) || from > to || axis.empty())
    return;
  const auto below = [](std::int64_t t, double v) { return static_cast<double>(t) < v; };
  // The first bar at or after from, and below it the first bar after to. For times 10, 20 and 30,
  // the range 15 to 30 gives 1 and 3, so bars 1 to 2 are shown.
  const auto first =
      static_cast<std::uint64_t>(std::lower_bound(axis.begin(), axis.end(), from, below) - axis.begin());
  const auto end = static_cast<std::uint64_t>(
      std::upper_bound(axis.begin(), axis.end(), to,
                       [](double v, std::int64_t t) { return v < static_cast<double>(t); }) -
      axis.begin());
  // The range lies between two bars or outside the data, so the view stays as it is.
  if (first >= end)
    return;
  time_scale.set_visible_logical_range(static_cast<std::int64_t>(first), static_cast<std::int64_t>(end - 1),
                                       false);
  invalidate_content();
}

bool ChartEngine::any_countdown_at(double at) const {
  for (const auto& record : series_) {
    if (!record.removed && record.options.visible && record.options.countdown_visible &&
        bar_close_countdown(record.id, at))
      return true;
  }
  return false;
}

void ChartEngine::set_now(double now_seconds) {
  if (!std::isfinite(now_seconds))
    return;
  // The first clock value can make countdown labels appear that had no room before, so the layout
  // is invalidated along with the clock.
  if (!now) {
    now = now_seconds;
    if (any_countdown_at(now_seconds))
      invalidate_clock_and_layout();
    return;
  }
  const double previous = *now;
  // Within the same whole second the new time is stored but nothing is redrawn: 10.2 to 10.9
  // passes silently, 10.9 to 11.0 does not.
  if (std::floor(previous) == std::floor(now_seconds)) {
    now = now_seconds;
    return;
  }
  bool layout_moved = false;
  bool ticking = false;
  for (const auto& record : series_) {
    if (record.removed || !record.options.visible || !record.options.countdown_visible)
      continue;
    const auto before = bar_close_countdown(record.id, previous);
    const auto after = bar_close_countdown(record.id, now_seconds);
    // The layout moves when a countdown appears, disappears or changes width class. Reading after
    // is valid here, since the first test has already shown that both have a value or neither
    // does.
    if (before.has_value() != after.has_value() ||
        (before && countdown_class(*before) != countdown_class(*after)))
      layout_moved = true;
    if (before && after)
      ticking = true;
  }
  now = now_seconds;
  if (layout_moved)
    invalidate_clock_and_layout();
  else if (ticking)
    invalidate_clock();
}

// Estimates the bar length as the median gap between the last bars, so one long gap, such as a
// weekend in daily data, does not distort it. Eleven rows give at most ten gaps.
std::optional<double> ChartEngine::bar_close_countdown(SeriesId id, double now_seconds) const {
  if (live_record(id) == nullptr)
    return std::nullopt;
  const core::PlotList view = data.series_view_or_empty(id);
  const core::TimeIndex& index = view.time_index();
  const std::uint64_t rows = index.row_count();
  const auto axis = data.axis();
  std::array<std::int64_t, 11> times{};
  std::size_t count = 0;
  for (std::uint64_t row = rows > 11 ? rows - 11 : 0; row < rows; ++row) {
    const std::int64_t logical = index.logical_of(row);
    if (logical >= 0 && static_cast<std::uint64_t>(logical) < axis.size())
      times[count++] = axis[static_cast<std::size_t>(logical)];
  }
  std::array<double, 10> gaps{};
  std::size_t gap_count = 0;
  for (std::size_t i = 1; i < count && gap_count < gaps.size(); ++i) {
    std::int64_t gap = 0;
    // Gaps that overflow or are not positive are left out of the median.
    if (!__builtin_sub_overflow(times[i], times[i - 1], &gap) && gap > 0)
      gaps[gap_count++] = static_cast<double>(gap);
  }
  // A single bar has no gap and so no countdown. Past this point at least two times exist, so
  // reading the last one is valid.
  if (gap_count == 0)
    return std::nullopt;
  std::sort(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gap_count));
  const double g =
      gap_count % 2 == 1 ? gaps[gap_count / 2] : (gaps[gap_count / 2 - 1] + gaps[gap_count / 2]) / 2.0;
  const double elapsed = now_seconds - static_cast<double>(times[count - 1]);
  // The last bar is still open: with a gap of 60 and 45 seconds elapsed, 15 remain.
  if (g > elapsed)
    return std::max(g - elapsed, 0.0);
  double r = std::fmod(elapsed, g);
  if (r < 0.0)
    r += std::fabs(g);
  // The last bar is overdue, so the countdown runs on in whole gaps: 150 seconds after a 60-second
  // bar began, 30 remain. Exactly on a boundary it shows a full gap instead of zero.
  return r == 0.0 ? g : g - r;
}

}  // namespace lumetracharts::engine
