/*
 * Manages panes and the price scales bound to them: lookup, axis placement, conversion between
 * price and y, and adding, resizing or removing panes. Series records refer to a pane by position
 * and to a scale by kind and overlay id, so moving a series or erasing a pane must keep those
 * references resolvable. Price axis boxes are derived from the visible scales stacked on each side
 * of the plot, and hit testing reuses the same boxes. Changes that affect the picture end up in
 * invalidate_all.
 */
#include <algorithm>
#include <cmath>
#include <limits>

#include "fatal_error.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {

namespace json = torvelane::foundation::json;

namespace {

constexpr std::string_view kLiveScale = "live series and primitives reference a live pane price scale";

// Accepts zero and finite positive widths; negative values, NaN and infinities are refused.
bool usable_width(double w) {
  return w == 0.0 || (std::isfinite(w) && w > 0.0);
}

}  // namespace

// The pointer goes into the pane's own overlay list, so it must not be kept across a change to
// that list.
const OverlayScale* Pane::find_overlay(std::uint32_t overlay_id) const {
  for (const auto& overlay : overlays) {
    if (overlay.id == overlay_id)
      return &overlay;
  }
  return nullptr;
}

const OverlayScale* Pane::find_overlay_named(std::string_view name) const {
  for (const auto& overlay : overlays) {
    if (overlay.name == name)
      return &overlay;
  }
  return nullptr;
}

// An overlay id must exist in this pane, since a failed lookup ends in fatal_error; bound_scale
// checks this before calling. Kinds other than Right, Default and Overlay, Left included, yield
// the left scale.
core::PriceScale& Pane::price_scale(PriceScaleKind kind, std::uint32_t overlay_id) {
  switch (kind) {
    case PriceScaleKind::Right:
      return right_scale;
    case PriceScaleKind::Default:
      return default_scale;
    case PriceScaleKind::Overlay:
      for (auto& overlay : overlays) {
        if (overlay.id == overlay_id)
          return overlay.scale;
      }
      detail::fatal_error(kLiveScale);
    default:
      return left_scale;
  }
}

const core::PriceScale& Pane::price_scale(PriceScaleKind kind, std::uint32_t overlay_id) const {
  // The cast is sound because the non-const overload only selects a member and writes nothing.
  return const_cast<Pane*>(this)->price_scale(kind, overlay_id);
}

std::vector<ScaleBinding> Pane::scales_on_side(std::uint8_t side) const {
  std::vector<ScaleBinding> out;
  visit_scales_on_side(side, [&](const ScaleBinding& b) {
    out.push_back(b);
    return true;
  });
  return out;
}

// The order is fixed as right, left, default, then overlays in list order, so an index denotes the
// same scale in two calls while the overlay list is unchanged.
void Pane::scale_revisions(std::vector<std::uint64_t>& out) const {
  out.clear();
  out.push_back(right_scale.revision());
  out.push_back(left_scale.revision());
  out.push_back(default_scale.revision());
  for (const auto& overlay : overlays)
    out.push_back(overlay.scale.revision());
}

void Pane::update_scale_geometry() {
  const auto place = [&](core::PriceScale& scale, const PixelMargins& margins) {
    scale.set_height(height);
    scale.set_top(top);
    scale.set_margin_pixels(margins.top, margins.bottom);
  };
  // The indices into auto_ranges follow the order right, left, default; swapping them would give a
  // scale another scale's margins.
  place(right_scale, auto_ranges[0]);
  place(left_scale, auto_ranges[1]);
  place(default_scale, auto_ranges[2]);
  for (auto& overlay : overlays)
    place(overlay.scale, overlay.auto_range);
}

// Gives the horizontal place of one price axis, or nothing when the pane or overlay does not
// exist, the scale is hidden, or the kind is Default, which has no axis of its own.
std::optional<AxisBox> ChartEngine::price_axis_box(std::uint64_t pane_index, PriceScaleKind kind,
                                                   std::uint32_t overlay_id) const {
  if (pane_index >= panes.size())
    return std::nullopt;
  const Pane& pane = panes[pane_index];
  const auto& opts = options.options();
  const auto visible_and_width = [&](const ScaleBinding& b) -> std::pair<bool, double> {
    switch (b.kind) {
      case PriceScaleKind::Right:
        return {opts.right_price_scale.visible, right_scale_width};
      case PriceScaleKind::Left:
        return {opts.left_price_scale.visible, left_scale_width};
      case PriceScaleKind::Overlay: {
        const OverlayScale* overlay = pane.find_overlay(b.overlay_id);
        return overlay ? std::pair{overlay->visible, overlay->axis_width} : std::pair{false, 0.0};
      }
      default:
        return {false, 0.0};
    }
  };
  std::uint8_t side = SIDE_RIGHT;
  if (kind == PriceScaleKind::Left) {
    side = SIDE_LEFT;
  } else if (kind == PriceScaleKind::Overlay) {
    const OverlayScale* overlay = pane.find_overlay(overlay_id);
    if (overlay == nullptr)
      return std::nullopt;
    side = overlay->side;
  } else if (kind != PriceScaleKind::Right) {
    return std::nullopt;
  }
  // Fixed scales get overlay id 0 whatever the caller passed, so a stray id cannot upset the
  // comparison with the visited bindings.
  const ScaleBinding target{kind, kind == PriceScaleKind::Overlay ? overlay_id : 0};
  const auto [visible, w] = visible_and_width(target);
  if (!visible)
    return std::nullopt;
  double before = 0.0;
  // Adds up the visible axes that come before the target on its side. The walk ends at the target,
  // so axes farther out do not count, and hidden ones take no room.
  pane.visit_scales_on_side(side, [&](const ScaleBinding& b) {
    if (b == target)
      return false;
    const auto [shown, bw] = visible_and_width(b);
    if (shown)
      before += bw;
    return true;
  });
  // Axes stack outwards from the plot. With plot_left 50, plot_width 400 and a 60 wide axis before
  // it, a right axis starts at 510; on the left its own width is subtracted too, because x is the
  // box's left edge.
  const double x = side == SIDE_RIGHT ? plot_left + plot_width + before : plot_left - before - w;
  return AxisBox{x, side, w};
}

std::optional<ScaleBinding> ChartEngine::price_scale_at_x(std::uint64_t pane_index, double x) const {
  if (pane_index >= panes.size())
    return std::nullopt;
  // The argument is measured from the plot's left edge while boxes include plot_left, so a left
  // axis is hit with negative x.
  const double at = x + plot_left;
  std::vector<ScaleBinding> candidates{{PriceScaleKind::Right, 0}, {PriceScaleKind::Left, 0}};
  for (const auto& overlay : panes[pane_index].overlays)
    candidates.push_back({PriceScaleKind::Overlay, overlay.id});
  for (const ScaleBinding& b : candidates) {
    const auto box = price_axis_box(pane_index, b.kind, b.overlay_id);
    // Both edges count as inside. Where two boxes touch, the earlier candidate wins: right, left,
    // then overlays in list order.
    if (box && box->x <= at && at <= box->x + box->width)
      return b;
  }
  return std::nullopt;
}

void ChartEngine::move_series_to_scale(SeriesId id, PriceScaleKind kind, std::uint32_t overlay_id) {
  SeriesRecord* record = live_record(id);
  if (record == nullptr || record->pane >= panes.size())
    return;
  // Refusing an unknown overlay here keeps the record from holding a binding that
  // Pane::price_scale could not resolve.
  if (kind == PriceScaleKind::Overlay && panes[record->pane].find_overlay(overlay_id) == nullptr)
    return;
  invalidate_all();
  bump_counter(ordering_generation_);
  record->price_scale = ScaleBinding{kind, overlay_id};
}

// Returns null where Pane::price_scale would stop with a fatal error, so the conversions below can
// report no result instead.
const core::PriceScale* ChartEngine::bound_scale(const SeriesRecord& record) const {
  if (record.pane >= panes.size())
    return nullptr;
  const Pane& pane = panes[record.pane];
  if (record.price_scale.kind == PriceScaleKind::Overlay &&
      pane.find_overlay(record.price_scale.overlay_id) == nullptr)
    return nullptr;
  return &pane.price_scale(record.price_scale.kind, record.price_scale.overlay_id);
}

// The base is the series' own value at the left end of the visible index range. Both conversions
// take it from here, so price to y and y to price work from the same reference.
std::optional<double> ChartEngine::series_price_base(const SeriesRecord& record) const {
  const auto range = time_scale.visible_index_range();
  if (!range)
    return std::nullopt;
  const SeriesRow row = series_row_at(record.id, range->left());
  if (!row.has_finite_value)
    return std::nullopt;
  return row.value;
}

std::optional<double> ChartEngine::series_y_to_price(SeriesId id, double y) const {
  const SeriesRecord* record = live_record(id);
  if (!std::isfinite(y) || record == nullptr)
    return std::nullopt;
  const core::PriceScale* scale = bound_scale(*record);
  if (scale == nullptr || !scale->usable())
    return std::nullopt;
  const auto base = series_price_base(*record);
  if (!base)
    return std::nullopt;
  return scale->coordinate_to_price(y, *base);
}

std::optional<double> ChartEngine::series_price_to_y(SeriesId id, double price) const {
  const SeriesRecord* record = live_record(id);
  if (!std::isfinite(price) || record == nullptr)
    return std::nullopt;
  const core::PriceScale* scale = bound_scale(*record);
  if (scale == nullptr || !scale->usable())
    return std::nullopt;
  const auto base = series_price_base(*record);
  if (!base)
    return std::nullopt;
  return scale->price_to_coordinate(price, *base);
}

// Covers the scales of every pane, overlays included; an open gesture is ended before auto scale
// is switched on.
void ChartEngine::reset_price_scales() {
  const auto reset = [](core::PriceScale& scale) {
    scale.end_gesture();
    scale.set_auto_scale(true);
  };
  for (auto& pane : panes) {
    reset(pane.right_scale);
    reset(pane.left_scale);
    reset(pane.default_scale);
    for (auto& overlay : pane.overlays)
      reset(overlay.scale);
  }
  invalidate_all();
}

// Applies a partial update to the left and right scales of all panes; default and overlay scales
// are untouched. A missing key or a value of the wrong type leaves the current setting as it is,
// and a document that is not an object does nothing.
void ChartEngine::apply_price_axis_options(const json::Value& document) {
  const json::Object* root = document.if_object();
  if (root == nullptr)
    return;
  const auto apply = [&](std::string_view group_key, core::PriceScale Pane::*which) {
    const auto* group_value = root->find(group_key);
    const json::Object* group = group_value == nullptr ? nullptr : group_value->if_object();
    if (group == nullptr)
      return;
    const auto flag = [&](std::string_view key) -> std::optional<bool> {
      const auto* v = group->find(key);
      return v == nullptr ? std::nullopt : v->get_bool();
    };
    const auto align = flag("alignLabels");
    const auto ticks = flag("ticksVisible");
    const auto entire = flag("entireTextOnly");
    const auto bold = flag("boldRoundLabels");
    std::optional<double> minimum;
    if (const auto* v = group->find("minimumWidth"); v != nullptr) {
      if (const auto w = v->get_double(); w && *w >= 0.0 && usable_width(*w))
        minimum = *w;
    }
    // The outer optional says whether to change the colour, the inner one what to set. An absent
    // key changes nothing, null stores an empty optional, and a string stores that string.
    std::optional<std::optional<std::string>> text_color;
    if (const auto* v = group->find("textColor"); v != nullptr) {
      if (v->is_null())
        text_color.emplace();
      else if (const auto s = v->get_string())
        text_color.emplace(std::string(*s));
    }
    // The values were parsed once above, so all panes receive the same update.
    for (auto& pane : panes) {
      core::PriceScale& scale = pane.*which;
      if (align)
        scale.set_align_labels(*align);
      if (ticks)
        scale.set_ticks_visible(*ticks);
      if (entire)
        scale.set_entire_text_only(*entire);
      if (minimum)
        scale.set_minimum_width(*minimum);
      if (text_color)
        scale.set_text_color(*text_color);
      if (bold)
        scale.set_bold_round_labels(*bold);
    }
  };
  apply("leftPriceScale", &Pane::left_scale);
  apply("rightPriceScale", &Pane::right_scale);
}

// Brings a new pane's left and right scales in line with the chart's stored options. An unusable
// minimum width is skipped, which leaves the scale's own value in place.
void ChartEngine::apply_axis_defaults_to_pane(Pane& pane) const {
  const auto copy = [](core::PriceScale& scale, const core::PriceAxisOptions& axis) {
    scale.set_align_labels(axis.align_labels);
    scale.set_ticks_visible(axis.ticks_visible);
    scale.set_entire_text_only(axis.entire_text_only);
    if (usable_width(axis.minimum_width))
      scale.set_minimum_width(axis.minimum_width);
    scale.set_text_color(axis.text_color);
  };
  copy(pane.left_scale, options.options().left_price_scale);
  copy(pane.right_scale, options.options().right_price_scale);
}

// Has to be asked before make_pane, which advances both counters without a check. Stopping at the
// largest 32-bit value keeps the increment from wrapping to 0, which also counts as exhausted for
// the id.
bool ChartEngine::pane_counters_exhausted() const {
  return next_pane_id == 0 || next_pane_id == 0xFFFFFFFFu || next_pane_key == 0xFFFFFFFFu ||
         panes.size() >= MAX_PANES;
}

// Uses up an id and a key but does not insert the pane; the caller has to append it.
Pane ChartEngine::make_pane(double stretch, bool keep) {
  Pane pane;
  pane.id = next_pane_id++;
  pane.pane_key = next_pane_key++;
  pane.keep = keep;
  pane.stretch = stretch;
  apply_axis_defaults_to_pane(pane);
  return pane;
}

std::optional<std::uint64_t> ChartEngine::add_pane(bool keep) {
  if (pane_counters_exhausted())
    return std::nullopt;
  panes.push_back(make_pane(1.0, keep));
  rebuild_drawing_cache();
  invalidate_all();
  return panes.size() - 1;
}

// Moves a series and creates panes up to the target position if needed. A false result leaves the
// series' pane and scale binding unchanged.
bool ChartEngine::move_series_to_pane(SeriesId id, std::uint64_t target, double stretch) {
  SeriesRecord* record = live_record(id);
  if (record == nullptr)
    return false;
  const std::uint64_t from = record->pane;
  ScaleBinding binding = record->price_scale;
  if (binding.kind == PriceScaleKind::Overlay && from < panes.size()) {
    if (const OverlayScale* overlay = panes[from].find_overlay(binding.overlay_id)) {
      if (target >= panes.size())
        return false;
      // An overlay id belongs to the source pane, so the binding is translated by name. Unnamed
      // overlays map to the default scale, left and right to the fixed scales, and other names
      // need an overlay of the same name in the target, which must therefore already exist.
      if (overlay->name.empty()) {
        binding = {PriceScaleKind::Default, 0};
      } else if (overlay->name == "left") {
        binding = {PriceScaleKind::Left, 0};
      } else if (overlay->name == "right") {
        binding = {PriceScaleKind::Right, 0};
      } else {
        const OverlayScale* same = panes[target].find_overlay_named(overlay->name);
        if (same == nullptr)
          return false;
        binding = {PriceScaleKind::Overlay, same->id};
      }
    }
  }
  // Written as a greater-than test so that NaN also ends up at 0.01.
  const double new_stretch = stretch > 0.01 ? stretch : 0.01;
  // With two panes and target 3, this appends panes 2 and 3, both with the same stretch.
  while (target >= panes.size()) {
    if (pane_counters_exhausted())
      return false;
    panes.push_back(make_pane(new_stretch, false));
  }
  bump_counter(ordering_generation_);
  if (from == target)
    return true;
  // The record must name its new pane before the old one is tested for emptiness, or the series
  // would still count there. Renumbering then corrects it: moving the only series of pane 0 to
  // pane 2 erases pane 0 and leaves the record at 1.
  record->pane = target;
  record->price_scale = binding;
  remove_pane_if_empty(from);
  invalidate_all();
  return true;
}

// Removed records do not count as content, but hidden series do.
bool ChartEngine::pane_is_empty(std::uint64_t pane) const {
  return std::none_of(series_.begin(), series_.end(),
                      [&](const SeriesRecord& r) { return !r.removed && r.pane == pane; });
}

void ChartEngine::remove_pane_if_empty(std::uint64_t pane) {
  // The last remaining pane, panes marked keep and panes that own overlays stay even without
  // series.
  if (panes.size() < 2 || pane >= panes.size() || panes[pane].keep || !panes[pane].overlays.empty() ||
      !pane_is_empty(pane))
    return;
  // The erase comes before renumbering because renumber_price_alerts derives the old last position
  // from the reduced pane count.
  panes.erase(panes.begin() + static_cast<std::ptrdiff_t>(pane));
  bump_counter(ordering_generation_);
  renumber_after_removed_pane(pane);
}

void ChartEngine::renumber_after_removed_pane(std::uint64_t removed) {
  // Everything addressed by pane position moves up with its pane; tombstones
  // too, so that no record is left pointing past the list.
  for (auto& record : series_) {
    if (record.pane > removed)
      --record.pane;
  }
  renumber_price_alerts(removed);
  renumber_drawings_after_removed_pane(removed);
}

// Divider i lies between panes i and i + 1. Heights of 200 and 100 with dy 30 become stretches of
// 230 and 70 if the minimum allows it; the sum is preserved.
void ChartEngine::resize_pane_divider(std::uint64_t divider, double dy) {
  // The first test also keeps divider + 1 from wrapping for the largest index.
  if (divider >= panes.size() || divider + 1 >= panes.size() || !std::isfinite(dy))
    return;
  // All stretches are first restated as current pixel heights, so the two new values below are on
  // the same scale as the other panes.
  for (auto& pane : panes)
    pane.stretch = std::fmax(pane.height, 1.0);
  const double a = panes[divider].height;
  const double total = a + panes[divider + 1].height;
  // The upper bound is kept at or above the minimum. If both panes together are shorter than two
  // minimums, the first gets the minimum and the second the rest.
  const double upper = std::fmax(total - MIN_PANE_HEIGHT, MIN_PANE_HEIGHT);
  double first = std::fmin(std::fmax(a + dy, MIN_PANE_HEIGHT), upper);
  double second = total - first;
  // Subtraction can leave the second height a rounding error short of the minimum. It is set to
  // the minimum exactly and the first is recomputed, so the total still holds.
  if (second > 23.999999999 && second < MIN_PANE_HEIGHT) {
    first = total - MIN_PANE_HEIGHT;
    second = MIN_PANE_HEIGHT;
  }
  panes[divider].stretch = first;
  panes[divider + 1].stretch = second;
  invalidate_all();
}

}  // namespace lumetracharts::engine
