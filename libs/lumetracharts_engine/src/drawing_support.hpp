// Helpers shared by the drawing sources: the exclusive borrow of the
// geometry cache and small geometry functions.
#pragma once

#include <cmath>
#include <vector>

#include "fatal_error.hpp"
#include "lumetracharts_engine/chart_engine.hpp"

namespace lumetracharts::engine {

// Marks the drawing geometry cache as in use; a second user while it is held
// is a programming error.
class ChartEngine::CacheBorrow {
 public:
  explicit CacheBorrow(ChartEngine& engine) : flag_(engine.drawing_cache_borrowed_) {
    if (flag_)
      detail::fatal_error("drawing geometry cache used by two operations at once");
    flag_ = true;
  }
  CacheBorrow(const CacheBorrow&) = delete;
  CacheBorrow& operator=(const CacheBorrow&) = delete;
  ~CacheBorrow() { flag_ = false; }

 private:
  bool& flag_;
};

// The x of a fractional logical index (0 without a usable time scale), and
// the logical index at an x, rounded to six decimals before the half bar.
double drawing_index_to_x(const core::TimeScale& scale, double logical);
double drawing_x_to_logical(const core::TimeScale& scale, double x);

namespace drawing_detail {

inline bool all_finite(const std::vector<DrawingPoint>& points) {
  for (const DrawingPoint& p : points) {
    if (!std::isfinite(p.logical) || !std::isfinite(p.price))
      return false;
  }
  return true;
}

inline bool has_text(const Drawing& drawing) {
  return !drawing.style.text.empty() || drawing.kind == DrawingKind::text;
}

}  // namespace drawing_detail

}  // namespace lumetracharts::engine
