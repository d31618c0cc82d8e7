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
// node vector's capacity. Measurements are cached per node within a compute.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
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
  Size layout(std::uint32_t id, const Request& request, bool perform);
  Size layout_flex(std::uint32_t id, const Request& request, bool perform);
  void place_absolute(std::uint32_t id, std::uint32_t child, Size padding_box, Point padding_origin);

  std::vector<Node> nodes_;
  std::size_t used_ = 0;
  float rem_ = 16.0F;
};

}  // namespace torvelane::ui
