/*
 * Caches, per drawing id, the data range of its points and the pixel box and screen points derived
 * from it, and uses these to list the drawings visible in a pane or lying near a point. Entries
 * hold the cached values, positions map an id to its index among the drawings, and one bucket per
 * pane holds compact copies for a quick scan, so the three have to agree. Rebuilds, refreshes and
 * single updates fill in the data ranges. Lookups then go from bucket to entry to drawing and
 * compute pixel values on demand, reusing them while the scale context stays the same.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "drawing_support.hpp"

namespace lumetracharts::engine {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The widest data-space margin of a drawing without text, in pixels; a
// drawing with text gets an infinite one, so the bucket scan never skips it.
double bucket_margin(const Drawing& drawing) {
  if (drawing_detail::has_text(drawing))
    return kInf;
  // This must not be smaller than the box margin in visible_drawings, or the bucket scan would
  // drop drawings whose box still reaches the plot. A width of 2 gives 23 here against max(1 + 12,
  // 22) = 22 there.
  return drawing.style.width / 2.0 + 22.0;
}

// The item repeats the entry's logical range so that the scan needs no map lookup. Whoever changes
// an entry's range has to renew its item too.
DrawingBucketItem bucket_item(std::uint32_t id, const DrawingCacheEntry& entry, double margin) {
  return DrawingBucketItem{id, entry.logical_extent, entry.logical_min, entry.logical_max, margin};
}

}  // namespace

// NaN coordinates are skipped, so a half-placed point widens only the axis it has a value for.
// With no usable logical value the range stays inverted (+inf to -inf), and a bounded drawing then
// fails the range tests in visible_drawings.
DrawingCacheEntry drawing_bounds_entry(const Drawing& drawing) {
  DrawingCacheEntry entry;
  entry.pane_index = drawing.pane_index;
  double pmin = kInf, pmax = -kInf, lmin = kInf, lmax = -kInf;
  for (const DrawingPoint& p : drawing.points) {
    if (!std::isnan(p.price)) {
      pmin = std::min(pmin, p.price);
      pmax = std::max(pmax, p.price);
    }
    if (!std::isnan(p.logical)) {
      lmin = std::min(lmin, p.logical);
      lmax = std::max(lmax, p.logical);
    }
  }
  if (drawing.kind == DrawingKind::brush) {
    // A brush is drawn as a curve that may swing past its samples.
    const double ps = std::fabs(pmax - pmin) * 0.25;
    // A quarter of the span is added on either side: prices 100 to 140 become 90 to 150. Without
    // any samples the infinities turn into NaN here, which the negated comparisons in
    // visible_drawings also reject.
    const double ls = std::fabs(lmax - lmin) * 0.25;
    pmin -= ps;
    pmax += ps;
    lmin -= ls;
    lmax += ls;
  }
  // A vertical line leaves its price range unset, which later means the full height of the pane.
  if (drawing.kind != DrawingKind::vertical_line) {
    entry.price_min = pmin;
    entry.price_max = pmax;
  }
  entry.logical_extent = drawing.kind == DrawingKind::horizontal_line  ? LOGICAL_UNBOUNDED
                         : drawing.kind == DrawingKind::horizontal_ray ? LOGICAL_FROM_MIN
                                                                       : LOGICAL_BOUNDED;
  entry.logical_min = lmin;
  entry.logical_max = lmax;
  return entry;
}

void DrawingGeometryCache::resize_buckets(std::uint64_t pane_count) {
  pane_buckets.resize(pane_count);
}

// An id sits in a bucket at most once, so erasing the first match is enough. The remaining items
// keep their order, which is the order visible_drawings returns.
void DrawingGeometryCache::bucket_remove(std::uint64_t pane, std::uint32_t id) {
  if (pane >= pane_buckets.size())
    return;
  auto& bucket = pane_buckets[pane];
  const auto it =
      std::find_if(bucket.begin(), bucket.end(), [id](const DrawingBucketItem& i) { return i.id == id; });
  if (it != bucket.end())
    bucket.erase(it);
}

// Overwrites the item in place so the drawing keeps its rank in the bucket. An id that is not held
// is ignored, not added.
void DrawingGeometryCache::bucket_update(std::uint64_t pane, const DrawingBucketItem& item) {
  if (pane >= pane_buckets.size())
    return;
  for (DrawingBucketItem& held : pane_buckets[pane]) {
    if (held.id == item.id) {
      held = item;
      return;
    }
  }
}

// The position is an index into the drawings, so it has to be set again for each drawing whose
// index shifts.
void DrawingGeometryCache::insert(std::uint32_t id, std::uint64_t position) {
  positions[id] = position;
}

void DrawingGeometryCache::rebuild(std::span<const Drawing> drawings, std::uint64_t pane_count) {
  pane_buckets.assign(pane_count, {});
  positions.clear();
  for (std::uint64_t i = 0; i < drawings.size(); ++i) {
    const Drawing& drawing = drawings[i];
    insert(drawing.id, i);
    // An entry already held keeps its price and logical range; only its pane index is renewed and
    // its pixel and text results are dropped. Changed points therefore need refresh_all or
    // update_drawing_bounds instead.
    auto it = entries.find(drawing.id);
    if (it != entries.end()) {
      DrawingCacheEntry& entry = it->second;
      entry.pane_index = drawing.pane_index;
      entry.points_valid = false;
      entry.box_valid = false;
      entry.text_known = false;
    } else {
      it = entries.emplace(drawing.id, drawing_bounds_entry(drawing)).first;
      ++entries_built;
    }
    if (drawing.pane_index < pane_buckets.size())
      pane_buckets[drawing.pane_index].push_back(bucket_item(drawing.id, it->second, bucket_margin(drawing)));
  }
  invalidations += drawings.size();
}

// Appends to the bucket without looking for an earlier item, so the id must not be in one already.
// refresh_all meets this by calling clear first.
void DrawingGeometryCache::refresh(const Drawing& drawing, std::uint64_t position, std::uint64_t pane_count) {
  resize_buckets(pane_count);
  DrawingCacheEntry& entry = entries[drawing.id];
  entry = drawing_bounds_entry(drawing);
  insert(drawing.id, position);
  if (drawing.pane_index < pane_buckets.size())
    pane_buckets[drawing.pane_index].push_back(bucket_item(drawing.id, entry, bucket_margin(drawing)));
  ++entries_built;
  ++invalidations;
}

// Empties each bucket but keeps the number of buckets. Spans handed out earlier by
// visible_drawings or cached_drawing_screen_points are no longer valid afterwards.
void DrawingGeometryCache::clear() {
  invalidations += entries.size();
  entries.clear();
  positions.clear();
  for (auto& bucket : pane_buckets)
    bucket.clear();
  id_scratch.clear();
}

void DrawingGeometryCache::refresh_all(std::span<const Drawing> drawings, std::uint64_t pane_count) {
  // Given unique ids, equal counts plus each id being found prove that both sets are the same, so
  // no stale entry can remain. Order may differ, as positions are rewritten below.
  bool same_ids = entries.size() == drawings.size() && positions.size() == drawings.size();
  for (std::size_t i = 0; same_ids && i < drawings.size(); ++i)
    same_ids = entries.contains(drawings[i].id);
  if (!same_ids) {
    clear();
    for (std::uint64_t i = 0; i < drawings.size(); ++i)
      refresh(drawings[i], i, pane_count);
    return;
  }
  // The ids are those the cache holds: the entries are reset in place, so a
  // commit that moves thousands of drawings allocates nothing here.
  invalidations += entries.size();
  for (auto& bucket : pane_buckets)
    bucket.clear();
  id_scratch.clear();
  resize_buckets(pane_count);
  for (std::uint64_t i = 0; i < drawings.size(); ++i) {
    const Drawing& drawing = drawings[i];
    DrawingCacheEntry& entry = entries.find(drawing.id)->second;
    // The point buffer is taken out before the entry is overwritten and put back empty, so its
    // capacity survives the reset.
    std::vector<ScreenPoint> storage = std::move(entry.screen_points);
    storage.clear();
    entry = drawing_bounds_entry(drawing);
    entry.screen_points = std::move(storage);
    positions[drawing.id] = i;
    if (drawing.pane_index < pane_buckets.size())
      pane_buckets[drawing.pane_index].push_back(bucket_item(drawing.id, entry, bucket_margin(drawing)));
    // Together with the count added before the loop, this matches the path through clear and
    // refresh: three held drawings add six invalidations either way.
    ++entries_built;
    ++invalidations;
  }
}

// Recomputes one drawing after an edit. Positions are not touched, so a new id also needs insert
// before visible_drawings can return it.
void ChartEngine::update_drawing_bounds(std::uint32_t id) {
  const Drawing* drawing = find_drawing(id);
  if (drawing == nullptr)
    return;
  CacheBorrow borrow(*this);
  DrawingGeometryCache& cache = drawing_geometry_cache;
  cache.resize_buckets(panes.size());
  auto it = cache.entries.find(id);
  const bool is_new = it == cache.entries.end();
  const bool moved = !is_new && it->second.pane_index != drawing->pane_index;
  // The old pane is known only from the cached entry, so the item has to be removed before the
  // entry is replaced below.
  if (moved)
    cache.bucket_remove(it->second.pane_index, id);
  DrawingCacheEntry fresh = drawing_bounds_entry(*drawing);
  if (is_new)
    it = cache.entries.emplace(id, std::move(fresh)).first;
  else
    it->second = std::move(fresh);
  const DrawingBucketItem item = bucket_item(id, it->second, bucket_margin(*drawing));
  if (is_new || moved) {
    if (drawing->pane_index < cache.pane_buckets.size())
      cache.pane_buckets[drawing->pane_index].push_back(item);
  } else {
    cache.bucket_update(drawing->pane_index, item);
  }
  ++cache.entries_built;
  if (moved)
    ++cache.invalidations;
}

// Returns the text width and the font size, in that order. The drawing's own size wins, then 18
// for a text drawing, then the layout font size.
std::pair<double, double> ChartEngine::drawing_text_extent(const Drawing& drawing) const {
  const core::DrawingStyle& style = drawing.style;
  const double s = style.text_size                     ? *style.text_size
                   : drawing.kind == DrawingKind::text ? 18.0
                                                       : options.options().layout.font_size;
  // An empty text drawing still gets a square of one font size, 18 by 18 by default, instead of a
  // zero width.
  if (drawing.kind == DrawingKind::text && style.text.empty())
    return {s, s};
  if (text_measurer)
    return {text_measurer(style.text, s, options.options().layout.font_family,
                          style.text_weight.value_or(400), style.text_italic),
            s};
  return {fallback_text_width(style.text, s), s};
}

// Lists the ids whose padded box meets the pane or, with a point, contains that point. Tests run
// from cheap to costly: logical range from the bucket, exact margins, price range, then the box.
// The span points into id_scratch, so the next call or a cache clear overwrites it; copy the ids
// to keep them longer.
std::span<const std::uint32_t> ChartEngine::visible_drawings(std::uint64_t pane_index,
                                                             std::optional<ScreenPoint> point_filter) {
  CacheBorrow borrow(*this);
  DrawingGeometryCache& cache = drawing_geometry_cache;
  std::vector<std::uint32_t>& out = cache.id_scratch;
  out.clear();
  if (pane_index >= panes.size() || pane_index >= cache.pane_buckets.size())
    return out;
  const std::uint64_t options_rev = options.revision();
  if (!cache.font_known || cache.font_revision != options_rev) {
    cache.font_family = options.options().layout.font_family;
    cache.font_size = options.options().layout.font_size;
    cache.font_revision = options_rev;
    cache.font_known = true;
  }
  const double plot = time_scale.width();
  const double at_left = drawing_x_to_logical(time_scale, 0.0);
  const double at_right = drawing_x_to_logical(time_scale, plot);
  const double left = std::min(at_left, at_right);
  const double right = std::max(at_left, at_right);
  // Keeps the divisor above zero, since pixel margins are turned into bars by dividing by it: 23
  // pixels at a spacing of 10 are 2.3 bars.
  const double spacing = std::max(time_scale.bar_spacing(), std::numeric_limits<double>::min());
  const bool has_data = !data.axis().empty();
  // With a point, only drawings whose box can reach its bar are looked at;
  // a pixel more than the widest box margin covers the index rounding.
  double scan_left = left;
  double scan_right = right;
  double scan_slack = 0.0;
  if (point_filter) {
    scan_left = scan_right = drawing_x_to_logical(time_scale, point_filter->x);
    scan_slack = 1.0;
  }
  // Each slot is filled by the first drawing that needs it, so a scale context is worked out once
  // per call and not once per drawing. Ids above 2 share the last slot.
  std::array<std::optional<DrawingScaleContext>, 3> contexts;
  const Pane& pane = panes[pane_index];

  for (const DrawingBucketItem& item : cache.pane_buckets[pane_index]) {
    if (item.logical_extent != LOGICAL_UNBOUNDED && std::isfinite(item.margin)) {
      const double m = (item.margin + scan_slack) / spacing;
      // Written as a negated "in range" test so that NaN bounds are skipped; the plain opposite
      // comparison would let them through.
      if (!(item.logical_min <= scan_right + m))
        continue;
      // A horizontal ray has no right end, so only bounded drawings can lie wholly to the left.
      if (item.logical_extent == LOGICAL_BOUNDED && !(item.logical_max >= scan_left - m))
        continue;
    }
    const auto position = cache.positions.find(item.id);
    const auto found = cache.entries.find(item.id);
    if (position == cache.positions.end() || found == cache.entries.end() ||
        position->second >= drawings.size())
      continue;
    const Drawing& drawing = drawings[position->second];
    DrawingCacheEntry& entry = found->second;
    const auto binding_index =
        std::min<std::size_t>(static_cast<std::size_t>(drawing.style.price_scale_id), 2);
    auto& context_slot = contexts[binding_index];
    if (!context_slot)
      context_slot = drawing_scale_context(drawing.pane_index, drawing.style.price_scale_id);
    const DrawingScaleContext& context = *context_slot;
    if (!context.valid || drawing.pane_index != pane_index)
      continue;
    const bool text = drawing_detail::has_text(drawing);
    // Measuring text is repeated only when the options revision changes, because the font may have
    // changed with it.
    if (text && (!entry.text_known || entry.text_revision != options_rev)) {
      const auto extent = drawing_text_extent(drawing);
      entry.text_width = extent.first;
      entry.text_font_size = extent.second;
      entry.text_revision = options_rev;
      entry.text_known = true;
    }
    const double half = drawing.style.width / 2.0;
    const double mx = text ? std::max(half + 22.0, entry.text_width + 8.0) : half + 22.0;
    const double my = text ? std::max(half + 22.0, 1.2 * entry.text_font_size + 8.0) : half + 22.0;
    const double m = mx / spacing;
    if (entry.logical_extent == LOGICAL_FROM_MIN) {
      // A ray with text is never dropped for starting right of the plot; its box below decides
      // instead.
      if (!(!drawing.style.text.empty() || entry.logical_min <= right + m))
        continue;
    } else if (entry.logical_extent == LOGICAL_BOUNDED) {
      if (!(entry.logical_min <= right + m && entry.logical_max >= left - m))
        continue;
    }
    const core::PriceScale& scale = *drawing_scale(pane_index, drawing.style.price_scale_id);
    if (entry.price_min && entry.price_max) {
      const double y1 = scale.price_to_coordinate(*entry.price_min, context.base);
      const double y2 = scale.price_to_coordinate(*entry.price_max, context.base);
      // The smaller and larger y are taken afresh because the lower price may map to either one,
      // depending on the direction of the scale.
      if (!(std::min(y1, y2) <= pane.top + pane.height + my && std::max(y1, y2) >= pane.top - my))
        continue;
    }
    if (!(entry.box_valid && same_context(entry.box_context, context))) {
      // Without data on the axis no new box can be worked out, so the drawing is left out of the
      // list.
      if (!has_data)
        continue;
      ScreenBounds box;
      if (entry.logical_extent == LOGICAL_UNBOUNDED) {
        box.min_x = 0.0;
        box.max_x = plot;
      } else if (entry.logical_extent == LOGICAL_FROM_MIN) {
        const double x = drawing_index_to_x(time_scale, entry.logical_min);
        box.min_x = x;
        // For a plot 800 wide and a ray starting at 900, the box without text is just 900 and
        // fails the visibility test. With text it runs from 800 to 900 after the swap and passes.
        box.max_x = plot < x && drawing.style.text.empty() ? x : plot;
      } else {
        box.min_x = drawing_index_to_x(time_scale, entry.logical_min);
        box.max_x = drawing_index_to_x(time_scale, entry.logical_max);
      }
      if (entry.price_min && entry.price_max) {
        box.min_y = scale.price_to_coordinate(*entry.price_min, context.base);
        box.max_y = scale.price_to_coordinate(*entry.price_max, context.base);
      } else {
        box.min_y = pane.top;
        box.max_y = pane.top + pane.height;
      }
      if (box.min_x > box.max_x)
        std::swap(box.min_x, box.max_x);
      if (box.min_y > box.max_y)
        std::swap(box.min_y, box.max_y);
      // With a width of 2, text 100 wide and a font size of 12, a is 22, so the box grows by 108
      // sideways and by 22.4 up and down.
      const double a = std::max(half + 12.0, 22.0);
      const double wx = text ? std::max(a, entry.text_width + 8.0) : a;
      const double wy = text ? std::max(a, 1.2 * entry.text_font_size + 8.0) : a;
      box.min_x -= wx;
      box.max_x += wx;
      box.min_y -= wy;
      box.max_y += wy;
      entry.box = box;
      entry.box_context = context;
      entry.box_valid = true;
    }
    const ScreenBounds& box = entry.box;
    if (point_filter) {
      if (!(box.min_x <= point_filter->x && point_filter->x <= box.max_x && box.min_y <= point_filter->y &&
            point_filter->y <= box.max_y))
        continue;
    } else if (!(box.min_y <= pane.top + pane.height && box.max_y >= pane.top && box.max_x >= 0.0 &&
                 box.min_x <= plot)) {
      continue;
    }
    out.push_back(item.id);
  }
  return out;
}

// Converts the points once per scale context. The result has one screen point for each drawing
// point, in the same order and with NaN ones included, so indexes match. The span refers to the
// entry's own buffer and holds only until that entry is recomputed or removed. Nothing is returned
// if the id has no entry, or if a conversion is needed while the scale is unusable or the axis is
// empty.
std::optional<std::span<const ScreenPoint>> ChartEngine::cached_drawing_screen_points(
    const Drawing& drawing, const DrawingScaleContext& context) {
  CacheBorrow borrow(*this);
  const auto found = drawing_geometry_cache.entries.find(drawing.id);
  if (found == drawing_geometry_cache.entries.end())
    return std::nullopt;
  DrawingCacheEntry& entry = found->second;
  if (entry.points_valid && same_context(entry.points_context, context))
    return std::span<const ScreenPoint>(entry.screen_points);
  const core::PriceScale* scale = drawing_scale(drawing.pane_index, drawing.style.price_scale_id);
  if (scale == nullptr || !scale->usable() || data.axis().empty())
    return std::nullopt;
  const double base = scale_base_value(drawing.pane_index, drawing.style.price_scale_id);
  entry.screen_points.clear();
  for (const DrawingPoint& p : drawing.points)
    entry.screen_points.push_back(
        {drawing_index_to_x(time_scale, p.logical), scale->price_to_coordinate(p.price, base)});
  entry.points_context = context;
  entry.points_valid = true;
  return std::span<const ScreenPoint>(entry.screen_points);
}

// Does no visibility test of its own; it expects an id picked by visible_drawings. The result
// points into the drawings and the cache, so use it before either changes.
std::optional<CachedDrawing> ChartEngine::cached_visible_drawing(std::uint32_t id) {
  const auto position = drawing_geometry_cache.positions.find(id);
  if (position == drawing_geometry_cache.positions.end() || position->second >= drawings.size())
    return std::nullopt;
  const Drawing& drawing = drawings[position->second];
  const DrawingScaleContext context = drawing_scale_context(drawing.pane_index, drawing.style.price_scale_id);
  if (!context.valid)
    return std::nullopt;
  const auto points = cached_drawing_screen_points(drawing, context);
  if (!points)
    return std::nullopt;
  return CachedDrawing{&drawing, *points};
}

}  // namespace lumetracharts::engine
