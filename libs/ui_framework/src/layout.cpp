/*
 * Turns a tree of styled boxes into positions and sizes, following CSS flexbox and block rules.
 * Boxes are added from the leaves up, since a parent is given its children's ids, and compute then
 * walks down from the root. Each box is sized by layout, either through its measure callback or
 * through layout_flex, which calls layout again for its children. Measuring calls only return a
 * size and may be answered from a node's cache; performing calls also write the bounds of the
 * boxes below. Bounds are relative to the parent's border box.
 */
#include "ui_framework/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace torvelane::ui {

namespace {

// Means unlimited room on an axis. Line breaking tests for a finite main size, so a container
// measured with this never wraps.
constexpr float INF = std::numeric_limits<float>::infinity();

// Sizes are border boxes: whatever the size, minimum and maximum say, a box
// is never smaller than its padding and border (its content box is never
// negative), and a minimum beats a smaller maximum, as in CSS.
float clamp_size(float v, std::optional<float> lo, std::optional<float> hi, float padding_border) {
  // The order of the three steps sets the priority. With v 100, hi 60, lo 80 and padding_border
  // 90, v goes to 60, then 80, and 90 is returned.
  if (hi)
    v = std::min(v, *hi);
  if (lo)
    v = std::max(v, *lo);
  return std::max(v, std::max(padding_border, 0.0F));
}

// Exact float comparison is enough for a cache key, because a near miss only costs another layout.
bool same(const MeasureRequest& a, const MeasureRequest& b) {
  return a.known_width == b.known_width && a.known_height == b.known_height &&
         a.available_width == b.available_width && a.available_height == b.available_height;
}

}  // namespace

void LayoutEngine::clear() {
  // Only the count is reset. The node slots stay allocated and add overwrites them in turn, so ids
  // handed out earlier no longer name the same boxes.
  used_ = 0;
}

LayoutId LayoutEngine::add(const Style& style, std::span<const LayoutId> children) {
  // The node list grows only when every slot is taken. A reused slot still holds its former node's
  // data, so whatever a node carries from one use to the next has to be reset below.
  if (used_ == nodes_.size())
    nodes_.emplace_back();
  Node& n = nodes_[used_];
  n.owned = style;
  n.children.clear();
  for (LayoutId c : children)
    n.children.push_back(c.value);
  n.measure = {};
  n.bounds = {};
  n.content = {};
  // Cached sizes belong to the former node in this slot and would give wrong answers for the new
  // one.
  n.cache.clear();
  return LayoutId{static_cast<std::uint32_t>(used_++)};
}

LayoutId LayoutEngine::add_measured(const Style& style, MeasureFn measure) {
  // The callback has to be set after add, which resets the slot's measure field.
  const LayoutId id = add(style, {});
  nodes_[id.value].measure = std::move(measure);
  return id;
}

// The root's size is always known: its own width or height where that resolves, else all of the
// available size, still subject to its minimum and maximum inside layout.
void LayoutEngine::compute(LayoutId root, Size available, float rem_size) {
  // Every length is resolved through rem_, so it must be set before the first resolve.
  rem_ = rem_size;
  const Style& s = nodes_[root.value].owned;
  Request r;
  r.base_w = available.width;
  r.base_h = available.height;
  r.known_w = s.width.resolve(available.width, rem_).value_or(available.width);
  r.known_h = s.height.resolve(available.height, rem_).value_or(available.height);
  r.avail_w = available.width;
  r.avail_h = available.height;
  const Size size = layout(root.value, r, true);
  nodes_[root.value].bounds = {{0.0F, 0.0F}, size};
}

// Gives the border box size of a node. With perform false it is a pure size query; with perform
// true it also places the node's descendants. The node's own bounds are left to the caller.
Size LayoutEngine::layout(std::uint32_t id, const Request& request, bool perform) {
  Node& node = nodes_[id];
  const MeasureRequest key{request.known_w, request.known_h, request.avail_w, request.avail_h};
  // A performing call may not stop at a cached size, as the bounds of the boxes below still have
  // to be written.
  if (!perform) {
    for (const CacheEntry& e : node.cache)
      if (e.intrinsic == request.intrinsic && same(e.request, key))
        return e.result;
  }
  Size result;
  if (node.measure) {
    const Style& s = node.owned;
    const auto res = [&](Length l, std::optional<float> base) { return l.resolve(base, rem_); };
    const float ph = res(s.padding.left, request.base_w).value_or(0) +
                     res(s.padding.right, request.base_w).value_or(0) + s.border_widths.left +
                     s.border_widths.right;
    const float pv = res(s.padding.top, request.base_w).value_or(0) +
                     res(s.padding.bottom, request.base_w).value_or(0) + s.border_widths.top +
                     s.border_widths.bottom;
    // A size fixed by the parent beats the style's own. An intrinsic request skips the style's
    // width and height, leaving an unfixed axis to the content.
    std::optional<float> w = request.known_w     ? request.known_w
                             : request.intrinsic ? std::nullopt
                                                 : res(s.width, request.base_w);
    std::optional<float> h = request.known_h     ? request.known_h
                             : request.intrinsic ? std::nullopt
                                                 : res(s.height, request.base_h);
    const auto min_w = res(s.min_width, request.base_w);
    const auto max_w = res(s.max_width, request.base_w);
    const auto min_h = res(s.min_height, request.base_h);
    const auto max_h = res(s.max_height, request.base_h);
    if (w)
      w = clamp_size(*w, min_w, max_w, ph);
    if (h)
      h = clamp_size(*h, min_h, max_h, pv);
    // With both sizes settled the content has no say, so the callback is not run.
    if (w && h) {
      result = {*w, *h};
    } else {
      MeasureRequest m;
      // The callback works in content box sizes, so padding and border come off here and are added
      // back to its answer. A width of 100 with 20 of padding and border asks for text 80 wide.
      if (w)
        m.known_width = std::max(*w - ph, 0.0F);
      if (h)
        m.known_height = std::max(*h - pv, 0.0F);
      // A maximum width is room the content may not exceed, so text wraps
      // inside it.
      float avail_w = request.avail_w;
      if (max_w)
        avail_w = std::min(avail_w, *max_w);
      m.available_width = std::max(avail_w - ph, 0.0F);
      m.available_height = std::max(request.avail_h - pv, 0.0F);
      const Size content = node.measure(m);
      result = {w ? *w : clamp_size(content.width + ph, min_w, max_w, ph),
                h ? *h : clamp_size(content.height + pv, min_h, max_h, pv)};
    }
  } else {
    result = layout_flex(id, request, perform);
  }
  Node& again = nodes_[id];
  // Eight entries bound the memory per node. Once they are full, further results are returned
  // without being stored, which costs time but not correctness.
  if (!perform && again.cache.size() < 8)
    again.cache.push_back({key, request.intrinsic, result});
  return result;
}

// Works in stages: resolve the container's own box, find each item's base size, split items into
// lines, flex the main sizes, then measure the cross sizes. A measuring call ends there. A
// performing call goes on to position the items and lay each one out again at its final size.
Size LayoutEngine::layout_flex(std::uint32_t id, const Request& request, bool perform) {
  const Style& s = nodes_[id].owned;
  const auto res = [&](Length l, std::optional<float> base) { return l.resolve(base, rem_); };
  // A block container runs through the same code as a single column whose items stretch, never
  // wrap and neither grow nor shrink.
  const bool block = s.display == Display::Block;
  const bool row = !block && s.direction == FlexDirection::Row;

  const float bl = s.border_widths.left;
  const float bt = s.border_widths.top;
  // These four include the border, so pl and pt are the offset from the border box corner to the
  // content box. Vertical padding resolves against the width too, as in CSS.
  const float pl = res(s.padding.left, request.base_w).value_or(0) + bl;
  const float pr = res(s.padding.right, request.base_w).value_or(0) + s.border_widths.right;
  const float pt = res(s.padding.top, request.base_w).value_or(0) + bt;
  const float pb = res(s.padding.bottom, request.base_w).value_or(0) + s.border_widths.bottom;
  const float ph = pl + pr;
  const float pv = pt + pb;

  const auto min_w = res(s.min_width, request.base_w);
  const auto max_w = res(s.max_width, request.base_w);
  const auto min_h = res(s.min_height, request.base_h);
  const auto max_h = res(s.max_height, request.base_h);
  std::optional<float> w = request.known_w     ? request.known_w
                           : request.intrinsic ? std::nullopt
                                               : res(s.width, request.base_w);
  std::optional<float> h = request.known_h     ? request.known_h
                           : request.intrinsic ? std::nullopt
                                               : res(s.height, request.base_h);
  if (w)
    w = clamp_size(*w, min_w, max_w, ph);
  if (h)
    h = clamp_size(*h, min_h, max_h, pv);
  const std::optional<float> inner_w = w ? std::optional<float>(std::max(*w - ph, 0.0F)) : std::nullopt;
  const std::optional<float> inner_h = h ? std::optional<float>(std::max(*h - pv, 0.0F)) : std::nullopt;
  float avail_w = inner_w ? *inner_w : std::max(request.avail_w - ph, 0.0F);
  // Offered 500 with ph 20 and a maximum width of 300, the children get min(480, 280) = 280, so
  // they wrap within the maximum.
  if (!inner_w && max_w)
    avail_w = std::min(avail_w, std::max(*max_w - ph, 0.0F));
  const float avail_h = inner_h ? *inner_h : std::max(request.avail_h - pv, 0.0F);

  const std::optional<float> inner_main = row ? inner_w : inner_h;
  const std::optional<float> inner_cross = row ? inner_h : inner_w;
  const float avail_main = row ? avail_w : avail_h;
  const float avail_cross = row ? avail_h : avail_w;
  const float gap_main = res(row ? s.gap_x : s.gap_y, inner_main).value_or(0);
  const float gap_cross = res(row ? s.gap_y : s.gap_x, inner_cross).value_or(0);

  using Item = FlexItem;
  // Each nesting level has its own scratch entry, because the layout calls below re-enter this
  // function while this level's items and lines are still in use.
  if (depth_ == scratch_.size())
    scratch_.emplace_back();
  // This reference is used after nested calls that may append to scratch_, so that container's
  // growth has to leave references to its elements valid.
  FlexScratch& work = scratch_[depth_];
  ++depth_;
  // Lowers the depth on every way out, including the early return of a measuring call and an
  // exception from a measure callback.
  struct Unnest {
    std::size_t& depth;
    ~Unnest() { --depth; }
  } unnest{depth_};
  std::vector<Item>& items = work.items;
  std::vector<std::uint32_t>& absolute = work.absolute;
  items.clear();
  absolute.clear();
  // Nodes are added only between computes, so this stays put while the
  // children are laid out.
  const std::vector<std::uint32_t>& children = nodes_[id].children;

  // Maps main and cross values back to width and height, so the rest of the function can ignore
  // the direction. The bases stay unset while the container's own size is unknown.
  const auto child_request = [&](std::optional<float> known_main, std::optional<float> known_cross,
                                 float a_main, float a_cross) {
    Request r;
    r.known_w = row ? known_main : known_cross;
    r.known_h = row ? known_cross : known_main;
    r.base_w = inner_w;
    r.base_h = inner_h;
    r.avail_w = row ? a_main : a_cross;
    r.avail_h = row ? a_cross : a_main;
    return r;
  };
  const auto main_of = [&](Size sz) { return row ? sz.width : sz.height; };
  const auto cross_of = [&](Size sz) { return row ? sz.height : sz.width; };
  // The automatic minimum size of a flex item: its min-content size on the
  // main axis, no more than its maximum, and no more than its own main size
  // where it sets one.
  const auto resolve_auto_min = [&](Item& item) {
    // No room for a width gives the min-content width (text wraps at every
    // break); a height is its content's whatever the room, so it has all.
    Request r = child_request(std::nullopt, item.cross_size, row ? 0.0F : INF, avail_cross);
    // Without this the item would answer with its own width or height rather than its content's
    // size.
    r.intrinsic = true;
    float m = main_of(layout(item.id, r, false));
    // Content of 120 with a maximum of 100 and an own size of 80 gives an automatic minimum of 80.
    if (item.max_main)
      m = std::min(m, *item.max_main);
    if (const auto main_size = res(row ? item.style->width : item.style->height, inner_main))
      m = std::min(m, *main_size);
    item.min_main = m;
    // Marks the minimum as settled, so the shrinking step does not measure the item a second time.
    item.min_auto = false;
  };

  for (std::uint32_t c : children) {
    const Style& cs = nodes_[c].owned;
    if (cs.display == Display::None)
      continue;
    // Absolute children take no part in lines or sizes; they are placed once the container's final
    // size is known.
    if (cs.position == Position::Absolute) {
      absolute.push_back(c);
      continue;
    }
    Item it;
    it.id = c;
    it.style = &cs;
    // All four margins resolve against the container's width, as in CSS, even the vertical ones.
    const float ml = res(cs.margin.left, inner_w).value_or(0);
    const float mr = res(cs.margin.right, inner_w).value_or(0);
    const float mt = res(cs.margin.top, inner_w).value_or(0);
    const float mb = res(cs.margin.bottom, inner_w).value_or(0);
    it.m_start = row ? ml : mt;
    it.m_end = row ? mr : mb;
    it.c_start = row ? mt : ml;
    it.c_end = row ? mb : mr;
    const float pbw = res(cs.padding.left, inner_w).value_or(0) + res(cs.padding.right, inner_w).value_or(0) +
                      cs.border_widths.left + cs.border_widths.right;
    const float pbh = res(cs.padding.top, inner_w).value_or(0) + res(cs.padding.bottom, inner_w).value_or(0) +
                      cs.border_widths.top + cs.border_widths.bottom;
    it.pb_main = row ? pbw : pbh;
    it.pb_cross = row ? pbh : pbw;
    it.min_main = res(row ? cs.min_width : cs.min_height, inner_main);
    it.max_main = res(row ? cs.max_width : cs.max_height, inner_main);
    it.min_cross = res(row ? cs.min_height : cs.min_width, inner_cross);
    it.max_cross = res(row ? cs.max_height : cs.max_width, inner_cross);
    it.cross_size = res(row ? cs.height : cs.width, inner_cross);
    it.align = block ? Align::Stretch : cs.align_self.value_or(s.align_items);
    const auto main_size = res(row ? cs.width : cs.height, inner_main);
    std::optional<float> basis = block ? std::nullopt : res(cs.flex_basis, inner_main);
    // A basis taken from the content, or from the item's own size (which
    // caps the automatic minimum), is never below that minimum, so it
    // matters only once the line has to shrink; a set flex basis may be.
    const bool flex_basis_set = basis.has_value();
    if (!basis)
      basis = main_size;
    if (!basis) {
      // A stretched item is measured at the cross size it will end up with. In a column 300 wide
      // with margins of 10 on both sides, text is wrapped at 280, so its height comes out right.
      std::optional<float> known_cross = it.cross_size;
      if (!known_cross && it.align == Align::Stretch && inner_cross)
        known_cross = std::max(*inner_cross - it.c_start - it.c_end, 0.0F);
      const Size sz = layout(c,
                             child_request(std::nullopt, known_cross, avail_main - it.m_start - it.m_end,
                                           avail_cross - it.c_start - it.c_end),
                             false);
      basis = main_of(sz);
    }
    it.basis = *basis;
    const Overflow main_overflow = row ? cs.overflow_x : cs.overflow_y;
    // An item that clips or scrolls its content on the main axis has no automatic minimum and may
    // shrink down to its padding and border.
    it.min_auto = !block && !it.min_main && main_overflow == Overflow::Visible;
    if (!it.min_auto && !it.min_main)
      it.min_main = 0.0F;
    if (it.min_auto && flex_basis_set)
      resolve_auto_min(it);
    // The clamped size decides line breaks and whether the line grows or shrinks, while the
    // unclamped basis is kept as the starting point for flexing.
    it.hypo = clamp_size(it.basis, it.min_main, it.max_main, it.pb_main);
    items.push_back(it);
  }

  // Lines.
  std::vector<std::pair<std::size_t, std::size_t>>& lines = work.lines;
  lines.clear();
  {
    std::size_t begin = 0;
    float used = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const float outer = items[i].hypo + items[i].m_start + items[i].m_end;
      const bool wraps = !block && s.wrap == FlexWrap::Wrap && std::isfinite(avail_main);
      // The first item of a line is always accepted, even when too large, so no line is left empty
      // by a break. The small tolerance absorbs rounding. With room 100, gap 10 and three items of
      // 40, the second reaches 90 and fits, and the third would reach 140 and starts a new line.
      if (wraps && i > begin && used + gap_main + outer > avail_main + 0.001F) {
        lines.emplace_back(begin, i);
        begin = i;
        used = 0;
      }
      used += (i > begin ? gap_main : 0.0F) + outer;
    }
    // Runs even without items, so there is at least one line and the later lines.size() - 1 cannot
    // wrap around.
    lines.emplace_back(begin, items.size());
  }

  std::vector<float>& line_mains = work.line_mains;
  std::vector<float>& line_crosses = work.line_crosses;
  line_mains.assign(lines.size(), 0.0F);
  line_crosses.assign(lines.size(), 0.0F);
  for (std::size_t li = 0; li < lines.size(); ++li) {
    // Plain copies, not a structured binding: lambdas below capture them.
    const std::size_t b = lines[li].first;
    const std::size_t e = lines[li].second;
    // The test guards the empty line, where e - b - 1 would wrap around as an unsigned value.
    const float gaps = e > b ? gap_main * static_cast<float>(e - b - 1) : 0.0F;
    const auto used_by = [&]() {
      float u = gaps;
      for (std::size_t i = b; i < e; ++i)
        u += items[i].hypo + items[i].m_start + items[i].m_end;
      return u;
    };
    float used = used_by();
    const float room = inner_main ? *inner_main : avail_main;
    // Automatic minimums cost an extra measurement per item, so they are worked out only for a
    // line that overflows. They can raise sizes, hence the second sum.
    if (used > room) {
      // Shrinking: an item whose minimum follows its content may not go
      // below its smallest content size.
      for (std::size_t i = b; i < e; ++i) {
        Item& it = items[i];
        if (!it.min_auto)
          continue;
        resolve_auto_min(it);
        it.hypo = clamp_size(it.basis, it.min_main, it.max_main, it.pb_main);
      }
      used = used_by();
    }
    // Without a definite main size the line is as long as its items, but no longer than the
    // available room.
    const float line_main = inner_main ? *inner_main : std::min(used, avail_main);
    line_mains[li] = line_main;
    const bool growing = line_main > used;
    for (std::size_t i = b; i < e; ++i) {
      Item& it = items[i];
      const float factor = growing ? it.style->flex_grow : it.style->flex_shrink;
      it.target = it.hypo;
      // Frozen items keep their clamped size. That covers items with no factor and those whose
      // limit already works against the flex direction: basis 50 with minimum 80 stays at 80 while
      // the line shrinks.
      it.frozen = block || line_main == used || factor == 0.0F || (growing && it.basis > it.hypo) ||
                  (!growing && it.basis < it.hypo);
    }
    std::optional<float> initial_free;
    // Each round freezes at least one item, so a line of n items needs at most n rounds, plus one
    // that finds nothing left.
    for (std::size_t round = 0; round <= e - b; ++round) {
      float remaining = line_main - gaps;
      float factors = 0;
      float factor_sum = 0;  // unscaled
      bool any = false;
      for (std::size_t i = b; i < e; ++i) {
        const Item& it = items[i];
        remaining -= (it.frozen ? it.target : it.basis) + it.m_start + it.m_end;
        if (!it.frozen) {
          any = true;
          factors += growing ? it.style->flex_grow : it.style->flex_shrink * it.basis;
          factor_sum += growing ? it.style->flex_grow : it.style->flex_shrink;
        }
      }
      if (!any)
        break;
      if (!initial_free)
        initial_free = remaining;
      // Factors summing below 1 hand out only that part of the free space.
      if (factor_sum < 1.0F && std::abs(*initial_free * factor_sum) < std::abs(remaining))
        remaining = *initial_free * factor_sum;
      float violation = 0;
      std::vector<float>& unclamped = work.unclamped;
      unclamped.assign(e - b, 0.0F);
      for (std::size_t i = b; i < e; ++i) {
        Item& it = items[i];
        if (it.frozen)
          continue;
        float t = it.basis;
        // The sum is zero when shrinking items all have a basis of 0; they then keep it and the
        // division is avoided.
        if (factors > 0) {
          // Shrinking is weighted by basis, so large items give up more. Bases 200 and 100 with
          // equal factors and 60 too much lose 40 and 20.
          const float share = growing ? it.style->flex_grow : it.style->flex_shrink * it.basis;
          t = it.basis + remaining * share / factors;
        }
        unclamped[i - b] = t;
        it.target = clamp_size(t, it.min_main, it.max_main, it.pb_main);
        violation += it.target - t;
      }
      for (std::size_t i = b; i < e; ++i) {
        Item& it = items[i];
        if (it.frozen)
          continue;
        const float t = unclamped[i - b];
        // Only items clamped in the direction of the total violation freeze; the rest share again.
        // Two items with basis 0 and grow 1 in 200 first get 100 each. If one has a maximum of 60,
        // the violation is -40, it freezes at 60, and the other gets 140 in the next round.
        if (violation == 0.0F || (violation > 0 && it.target > t) || (violation < 0 && it.target < t))
          it.frozen = true;
      }
    }

    // Cross sizes of the line's items.
    float line_cross = 0;
    for (std::size_t i = b; i < e; ++i) {
      Item& it = items[i];
      if (it.cross_size) {
        it.cross = clamp_size(*it.cross_size, it.min_cross, it.max_cross, it.pb_cross);
      } else {
        // The main size is settled by now, so a row item's height is measured at the width its
        // text will really have.
        const Size sz = layout(
            it.id, child_request(it.target, std::nullopt, it.target, avail_cross - it.c_start - it.c_end),
            false);
        it.cross = clamp_size(cross_of(sz), it.min_cross, it.max_cross, it.pb_cross);
      }
      line_cross = std::max(line_cross, it.cross + it.c_start + it.c_end);
    }
    line_crosses[li] = line_cross;
  }
  // A lone line fills a definite cross size, giving stretching and alignment the whole container
  // to work with.
  if (lines.size() == 1 && inner_cross)
    line_crosses[0] = *inner_cross;

  float cross_total = gap_cross * static_cast<float>(lines.size() - 1);
  for (float c : line_crosses)
    cross_total += c;
  float main_total = 0;
  for (float m : line_mains)
    main_total = std::max(main_total, m);
  const float final_inner_main = inner_main ? *inner_main : main_total;
  const float final_inner_cross = inner_cross ? *inner_cross : cross_total;

  float width = w ? *w : clamp_size((row ? final_inner_main : final_inner_cross) + ph, min_w, max_w, ph);
  float height = h ? *h : clamp_size((row ? final_inner_cross : final_inner_main) + pv, min_h, max_h, pv);

  // A measuring call must stop before the code below, which writes bounds and content.
  if (!perform)
    return {width, height};

  // Taken from the clamped size, so a minimum that enlarged the container gives its items more
  // room to align in.
  const float content_w = std::max(width - ph, 0.0F);
  const float content_h = std::max(height - pv, 0.0F);
  Size extent{0, 0};
  float line_start = 0;
  for (std::size_t li = 0; li < lines.size(); ++li) {
    const auto [b, e] = lines[li];
    const float line_cross = lines.size() == 1 ? (row ? content_h : content_w) : line_crosses[li];
    const std::size_t n = e - b;
    float used = n > 0 ? gap_main * static_cast<float>(n - 1) : 0.0F;
    for (std::size_t i = b; i < e; ++i)
      used += items[i].target + items[i].m_start + items[i].m_end;
    const float free = (row ? content_w : content_h) - used;
    float offset = 0;
    float between = 0;
    // Free space may be negative when items overflow: End and Center then shift items before the
    // start edge, while the three spacing modes fall back to the start. With 90 free and 3 items,
    // SpaceBetween puts 45 between them, SpaceAround 30 with 15 at the ends, and SpaceEvenly 22.5
    // everywhere.
    switch (s.justify) {
      case Justify::Start:
        break;
      case Justify::End:
        offset = free;
        break;
      case Justify::Center:
        offset = free * 0.5F;
        break;
      case Justify::SpaceBetween:
        if (free > 0 && n > 1)
          between = free / static_cast<float>(n - 1);
        break;
      case Justify::SpaceAround:
        if (free > 0 && n > 0) {
          between = free / static_cast<float>(n);
          offset = between * 0.5F;
        }
        break;
      case Justify::SpaceEvenly:
        if (free > 0) {
          between = free / static_cast<float>(n + 1);
          offset = between;
        }
        break;
    }
    float pos = offset;
    for (std::size_t i = b; i < e; ++i) {
      Item& it = items[i];
      // An item with its own cross size is not stretched, and a stretched one still obeys its
      // limits.
      if (it.align == Align::Stretch && !it.cross_size)
        it.cross = clamp_size(line_cross - it.c_start - it.c_end, it.min_cross, it.max_cross, it.pb_cross);
      it.main_pos = pos + it.m_start;
      pos += it.m_start + it.target + it.m_end + gap_main + between;
      const float slack = line_cross - it.cross - it.c_start - it.c_end;
      float cross_offset = 0;
      if (it.align == Align::End)
        cross_offset = slack;
      else if (it.align == Align::Center)
        cross_offset = slack * 0.5F;
      it.cross_pos = line_start + it.c_start + cross_offset;

      const Size size = row ? Size{it.target, it.cross} : Size{it.cross, it.target};
      Request r;
      // Both sizes are passed as known, so they override the item's own width and height when it
      // lays out its children.
      r.known_w = size.width;
      r.known_h = size.height;
      r.base_w = content_w;
      r.base_h = content_h;
      r.avail_w = size.width;
      r.avail_h = size.height;
      (void)layout(it.id, r, true);
      Point origin =
          row ? Point{pl + it.main_pos, pt + it.cross_pos} : Point{pl + it.cross_pos, pt + it.main_pos};
      // A relative box with insets is drawn shifted from its place while its
      // siblings keep theirs (a dragged item following the pointer): left
      // wins over right and top over bottom, as in CSS.
      const Style& cs = *it.style;
      if (const auto left = res(cs.inset.left, content_w))
        origin.x += *left;
      else if (const auto right = res(cs.inset.right, content_w))
        origin.x -= *right;
      if (const auto top = res(cs.inset.top, content_h))
        origin.y += *top;
      else if (const auto bottom = res(cs.inset.bottom, content_h))
        origin.y -= *bottom;
      nodes_[it.id].bounds = {origin, size};
      // Measured from the unshifted place, so insets on a relative box do not change the content
      // size.
      const float end_main = it.main_pos + it.target + it.m_end;
      const float end_cross = it.cross_pos + it.cross + it.c_end;
      extent.width = std::max(extent.width, row ? end_main : end_cross);
      extent.height = std::max(extent.height, row ? end_cross : end_main);
    }
    line_start += line_cross + gap_cross;
  }
  // Absolute children are placed against the padding box, which starts inside the left and top
  // borders.
  for (std::uint32_t c : absolute)
    place_absolute(id, c, {width - bl - s.border_widths.right, height - bt - s.border_widths.bottom},
                   {bl, bt});
  // The extent starts at the content box corner; adding padding without border gives the padding
  // box size that would hold the items in flow. Absolute children are not counted.
  nodes_[id].content = {extent.width + ph - bl - s.border_widths.right,
                        extent.height + pv - bt - s.border_widths.bottom};
  return {width, height};
}

// Sizes a box from its own width and height, else from a pair of opposite insets, else from its
// content, then lays it out and writes its bounds.
void LayoutEngine::place_absolute(std::uint32_t parent, std::uint32_t child, Size padding_box,
                                  Point padding_origin) {
  const Style& ps = nodes_[parent].owned;
  const Style& cs = nodes_[child].owned;
  const auto res = [&](Length l, float base) { return l.resolve(base, rem_); };
  const auto left = res(cs.inset.left, padding_box.width);
  const auto right = res(cs.inset.right, padding_box.width);
  const auto top = res(cs.inset.top, padding_box.height);
  const auto bottom = res(cs.inset.bottom, padding_box.height);
  const float ml = res(cs.margin.left, padding_box.width).value_or(0);
  const float mr = res(cs.margin.right, padding_box.width).value_or(0);
  const float mt = res(cs.margin.top, padding_box.width).value_or(0);
  const float mb = res(cs.margin.bottom, padding_box.width).value_or(0);
  Request r;
  r.base_w = padding_box.width;
  r.base_h = padding_box.height;
  r.known_w = res(cs.width, padding_box.width);
  r.known_h = res(cs.height, padding_box.height);
  // In a padding box 400 wide, left 10 and right 30 without margins give a width of 360. Insets
  // that leave no room give 0.
  if (!r.known_w && left && right)
    r.known_w = std::max(padding_box.width - *left - *right - ml - mr, 0.0F);
  if (!r.known_h && top && bottom)
    r.known_h = std::max(padding_box.height - *top - *bottom - mt - mb, 0.0F);
  r.avail_w = r.known_w ? *r.known_w
                        : std::max(padding_box.width - left.value_or(0) - right.value_or(0) - ml - mr, 0.0F);
  r.avail_h = r.known_h ? *r.known_h
                        : std::max(padding_box.height - top.value_or(0) - bottom.value_or(0) - mt - mb, 0.0F);
  // An absolute box with free edges sizes to its content, which may reach
  // past its container (menus, tooltips).
  if (!r.known_w)
    r.avail_w = INF;
  if (!r.known_h)
    r.avail_h = INF;
  const Size size = layout(child, r, true);
  // With no inset on an axis the box starts at the parent's content edge, wherever its siblings
  // are. Border is left out because these coordinates start at the padding box.
  const float static_x = res(ps.padding.left, padding_box.width).value_or(0);
  const float static_y = res(ps.padding.top, padding_box.width).value_or(0);
  // The left inset wins when both are set. With only right 30, a box 100 wide and no margins in
  // 400 lands at 270, which is why the size has to be known first.
  float x = left ? *left + ml : right ? padding_box.width - *right - mr - size.width : static_x + ml;
  float y = top ? *top + mt : bottom ? padding_box.height - *bottom - mb - size.height : static_y + mt;
  nodes_[child].bounds = {{padding_origin.x + x, padding_origin.y + y}, size};
}

}  // namespace torvelane::ui
