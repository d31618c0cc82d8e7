// The flex layout engine: a tree of nodes, each with a Style (its box part)
// and either children or a measure function (text, images), laid out into
// border boxes relative to the parent's border box. Flex rows and columns
// with grow, shrink, basis, gap, wrap, align and justify; block stacking;
// padding, borders and margins (negative ones included); min and max sizes;
// absolute positioning with insets against the parent's padding box. Sizes
// follow CSS flexbox where it speaks: boxes are never smaller than their
// padding and border, grow or shrink factors summing below 1 hand out only
// that part of the free space, and a flex item's automatic minimum is its
// min-content size unless it sets a minimum or clips its overflow.
//
// The engine is rebuilt every frame and reuses its storage: clear() keeps the
// node vector's capacity, and a flex container's working lists are kept per
// nesting depth, so that a warm frame lays out without allocating.
// Measurements are cached per node within a compute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "ui_framework/geometry.hpp"
#include "ui_framework/style.hpp"

namespace torvelane::ui {

struct LayoutId {
  std::uint32_t value = 0;
  friend bool operator==(const LayoutId&, const LayoutId&) = default;
};

// What a measured leaf is asked: sizes its parent has fixed, and the room
// there is otherwise (infinite for "as large as the content wants").
struct MeasureRequest {
  std::optional<float> known_width;
  std::optional<float> known_height;
  float available_width = 0.0F;
  float available_height = 0.0F;
};
using MeasureFn = std::function<Size(const MeasureRequest&)>;

class LayoutEngine {
 public:
  void clear();
  LayoutId add(const Style& style, std::span<const LayoutId> children);
  LayoutId add_measured(const Style& style, MeasureFn measure);

  // Lays the tree out in `available` (the window's content size, say); the
  // root's auto sizes fill it.
  void compute(LayoutId root, Size available, float rem_size);
  // The node's border box relative to its parent's border box (the root's
  // relative to the origin).
  Bounds bounds(LayoutId id) const { return nodes_[id.value].bounds; }
  // The extent of the node's children including their margins, from its
  // padding box's origin: what a scroll container scrolls over.
  Size content_size(LayoutId id) const { return nodes_[id.value].content; }
  std::size_t size() const { return nodes_.size(); }

  // Where a container gathers its children's ids while they request their
  // layout, for the add() that follows: each container pushes above what its
  // ancestors pushed and trims back to it, so the stack's storage serves
  // every frame.
  std::vector<LayoutId>& child_ids() { return child_ids_; }

 private:
  struct CacheEntry {
    MeasureRequest request;
    bool intrinsic = false;
    Size result;
  };
  struct Node {
    const Style* style = nullptr;
    Style owned;  // the style is copied: elements' styles do not outlive a frame's build
    std::vector<std::uint32_t> children;
    MeasureFn measure;
    Bounds bounds;
    Size content;
    std::vector<CacheEntry> cache;
  };
  struct Request {
    std::optional<float> known_w;
    std::optional<float> known_h;
    std::optional<float> base_w;  // percentage bases: the parent's content box
    std::optional<float> base_h;
    float avail_w = 0.0F;
    float avail_h = 0.0F;
    // Sizes the content as if the node's own width and height were auto
    // (the smallest content size that a flex item's minimum follows).
    bool intrinsic = false;
  };
  struct FlexItem {
    std::uint32_t id = 0;
    const Style* style = nullptr;
    float m_start = 0, m_end = 0, c_start = 0, c_end = 0;
    float basis = 0, hypo = 0, target = 0, cross = 0;
    float pb_main = 0, pb_cross = 0;  // its padding and border on each axis
    std::optional<float> min_main, max_main, min_cross, max_cross, cross_size;
    bool min_auto = false;  // its minimum follows its content and is not yet known
    bool frozen = false;
    float main_pos = 0, cross_pos = 0;
    Align align = Align::Stretch;
  };
  // One flex container's working lists while it is laid out; a child's
  // layout runs one depth further down and uses the next set.
  struct FlexScratch {
    std::vector<FlexItem> items;
    std::vector<std::uint32_t> absolute;
    std::vector<std::pair<std::size_t, std::size_t>> lines;
    std::vector<float> line_mains;
    std::vector<float> line_crosses;
    std::vector<float> unclamped;
  };
  Size layout(std::uint32_t id, const Request& request, bool perform);
  Size layout_flex(std::uint32_t id, const Request& request, bool perform);
  void place_absolute(std::uint32_t id, std::uint32_t child, Size padding_box, Point padding_origin);

  std::vector<Node> nodes_;
  std::size_t used_ = 0;
  float rem_ = 16.0F;
  std::vector<LayoutId> child_ids_;
  // A deque, so that a set stays where it is while deeper ones are added.
  std::deque<FlexScratch> scratch_;
  std::size_t depth_ = 0;
};

}  // namespace torvelane::ui
