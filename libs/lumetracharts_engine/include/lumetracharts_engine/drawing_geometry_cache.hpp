// The drawing geometry cache: per pane the ids of its drawings in stacking
// order, per id the drawing's position in the engine's list and its bounds in
// data space, plus the screen points, screen box and text extent last
// computed for it together with the scale context they were computed for.
// Cached screen geometry is reused only while the context is equal bit for
// bit. Lives inside the engine; one user at a time, UI thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "lumetracharts_engine/drawings.hpp"

namespace lumetracharts::engine {

// What the screen mapping of one pane and price scale depends on.
struct DrawingScaleContext {
  bool valid = false;
  std::uint8_t mode = 0;
  std::uint8_t inverted = 0;
  std::uint8_t binding = 0;
  double x0 = 0.0;
  double x1 = 0.0;
  double range_min = 0.0;
  double range_max = 0.0;
  double base = 0.0;
  double pane_top = 0.0;
  double pane_height = 0.0;
  double plot_width = 0.0;
  double mid_y = 0.0;
  double scale_factor = 0.0;
  std::uint64_t options_revision = 0;
};

// Field by field, floating values by their bits.
bool same_context(const DrawingScaleContext& a, const DrawingScaleContext& b) noexcept;

inline constexpr std::uint8_t LOGICAL_UNBOUNDED = 0;
inline constexpr std::uint8_t LOGICAL_FROM_MIN = 1;
inline constexpr std::uint8_t LOGICAL_BOUNDED = 2;

struct DrawingCacheEntry {
  std::uint64_t pane_index = 0;
  std::optional<double> price_min;
  std::optional<double> price_max;
  std::uint8_t logical_extent = LOGICAL_BOUNDED;
  double logical_min = 0.0;
  double logical_max = 0.0;

  std::vector<ScreenPoint> screen_points;
  DrawingScaleContext points_context;
  bool points_valid = false;

  ScreenBounds box;
  DrawingScaleContext box_context;
  bool box_valid = false;

  double text_width = 0.0;
  double text_font_size = 0.0;
  std::uint64_t text_revision = 0;
  bool text_known = false;
};

// A bucket's entry: the id with a copy of the horizontal bounds, so that
// culling a pane of thousands of drawings scans one contiguous list.
struct DrawingBucketItem {
  std::uint32_t id = 0;
  std::uint8_t logical_extent = LOGICAL_BOUNDED;
  double logical_min = 0.0;
  double logical_max = 0.0;
  // The widest horizontal margin the drawing can have in pixels; infinite
  // for drawings with text, whose extent depends on the font.
  double margin = 0.0;
};

// Bounds of a drawing by its kind: NaN anchors are passed over, a brush is
// widened by a quarter of each span on both sides.
DrawingCacheEntry drawing_bounds_entry(const Drawing& drawing);

struct DrawingGeometryCache {
  std::vector<std::vector<DrawingBucketItem>> pane_buckets;
  std::vector<std::uint32_t> id_scratch;
  std::unordered_map<std::uint32_t, DrawingCacheEntry> entries;
  std::unordered_map<std::uint32_t, std::uint64_t> positions;
  // The chart's layout font as last seen, with its options revision.
  std::string font_family;
  double font_size = 0.0;
  std::uint64_t font_revision = 0;
  bool font_known = false;
  // Statistics.
  std::uint64_t entries_built = 0;
  std::uint64_t invalidations = 0;

  void rebuild(std::span<const Drawing> drawings, std::uint64_t pane_count);
  void refresh(const Drawing& drawing, std::uint64_t position, std::uint64_t pane_count);
  void clear();
  // The same as clear() followed by refresh() of every drawing in list order.
  void refresh_all(std::span<const Drawing> drawings, std::uint64_t pane_count);
  void insert(std::uint32_t id, std::uint64_t position);

  // Bucket upkeep shared by the engine's operations.
  void resize_buckets(std::uint64_t pane_count);
  void bucket_remove(std::uint64_t pane, std::uint32_t id);
  // Replaces the item with the same id, if the pane's bucket holds it.
  void bucket_update(std::uint64_t pane, const DrawingBucketItem& item);
};

}  // namespace lumetracharts::engine
